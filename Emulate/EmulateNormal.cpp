#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <thread>

#include "EmuBackend.h"
#include "EmuEvent.h"
#include "Emulate.h"
#include "Logger.h"
#include "Utf8.h"

namespace {

const useconds_t PAUSE_US = 50000;

SEmuPoint CurrentLocation();

}  // namespace

// Made while static objects are initialised; never released. Making it
// does not choose the backend: that waits for the first event.
EmuEventSourceRef g_eventSource = EmuEventSourceCreate(EMU_SOURCE_STATE_HID_SYSTEM);

namespace {

SEmuPoint CurrentLocation()
{
    SEmuPoint pos = {0.0, 0.0};
    EmuEventRef pEvent = EmuEventCreate(g_eventSource);
    if (pEvent)
    {
        pos = EmuEventGetLocation(pEvent);
        EmuRelease(pEvent);
    }
    return pos;
}

void PostKey(unsigned short nKeyCode, bool bDown)
{
    EmuEventRef pEvent = EmuEventCreateKeyboardEvent(g_eventSource, nKeyCode, bDown);
    if (!pEvent)
        return;
    EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
    EmuRelease(pEvent);
}

void PostMouse(EMU_EVENT_TYPE eType, SEmuPoint pos, EMU_MOUSE_BUTTON eButton)
{
    EmuEventRef pEvent = EmuEventCreateMouseEvent(g_eventSource, eType, pos, eButton);
    if (!pEvent)
        return;
    EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
    EmuRelease(pEvent);
}

struct SClickRow
{
    unsigned short nAction;
    EMU_EVENT_TYPE ePress;
    EMU_EVENT_TYPE eRelease;
    EMU_MOUSE_BUTTON eButton;
};

const SClickRow CLICK_TABLE[] = {
    {EMULATE_ACTION_LEFT_CLICK, EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP, EMU_MOUSE_BUTTON_LEFT},
    {EMULATE_ACTION_RIGHT_CLICK, EMU_EVENT_RIGHT_MOUSE_DOWN, EMU_EVENT_RIGHT_MOUSE_UP, EMU_MOUSE_BUTTON_RIGHT},
    {EMULATE_ACTION_MIDDLE_CLICK, EMU_EVENT_OTHER_MOUSE_DOWN, EMU_EVENT_OTHER_MOUSE_UP, EMU_MOUSE_BUTTON_CENTER},
    {EMULATE_ACTION_LEFT_DOWN, EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_NULL, EMU_MOUSE_BUTTON_LEFT},
    {EMULATE_ACTION_LEFT_UP, EMU_EVENT_NULL, EMU_EVENT_LEFT_MOUSE_UP, EMU_MOUSE_BUTTON_LEFT},
    {EMULATE_ACTION_RIGHT_DOWN, EMU_EVENT_RIGHT_MOUSE_DOWN, EMU_EVENT_NULL, EMU_MOUSE_BUTTON_RIGHT},
    {EMULATE_ACTION_RIGHT_UP, EMU_EVENT_NULL, EMU_EVENT_RIGHT_MOUSE_UP, EMU_MOUSE_BUTTON_RIGHT},
};

// Waits the pause between two steps of a double click; false as soon as the
// run is asked to stop.
bool DoubleClickPause()
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(PAUSE_US);
    for (;;)
    {
        if (CEmuBackend::ThreadStopRequested())
            return false;
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(tEnd - tNow, CEmuBackend::STOP_POLL));
    }
}

// A stop between its steps leaves the rest undone; the run lets go of the
// button.
void DoubleClick(SEmuPoint pos)
{
    EmuEventRef pEvent =
        EmuEventCreateMouseEvent(g_eventSource, EMU_EVENT_LEFT_MOUSE_DOWN, pos, EMU_MOUSE_BUTTON_LEFT);
    if (!pEvent)
        return;
    EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
    if (DoubleClickPause())
    {
        EmuEventSetType(pEvent, EMU_EVENT_LEFT_MOUSE_UP);
        EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
        if (DoubleClickPause())
        {
            EmuEventSetIntegerValueField(pEvent, EMU_FIELD_MOUSE_CLICK_STATE, 2);
            EmuEventSetType(pEvent, EMU_EVENT_LEFT_MOUSE_DOWN);
            EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
            if (DoubleClickPause())
            {
                EmuEventSetType(pEvent, EMU_EVENT_LEFT_MOUSE_UP);
                EmuEventPost(EMU_HID_EVENT_TAP, pEvent);
            }
        }
    }
    EmuRelease(pEvent);
}

// Names what a stopped run left of its text, cut to a readable length.
void WarnStopped(const std::u32string& chars, size_t nFrom)
{
    const size_t MAX_SHOWN = 64;
    std::string strRest;
    for (size_t i = nFrom; i < chars.size() && i < nFrom + MAX_SHOWN; ++i)
        AppendUtf8(strRest, chars[i]);
    if (chars.size() - nFrom > MAX_SHOWN)
        strRest += "...";
    RVLOG_WARN("the run was stopped: %zu characters of the text not typed: \"%s\"", chars.size() - nFrom,
               strRest.c_str());
}

}  // namespace

void CEmulateNormal::EmulateKey(unsigned short nAction, unsigned short nKeyCode)
{
    if (nAction == EMULATE_ACTION_KEY_PRESS || nAction == EMULATE_ACTION_KEY_DOWN)
        PostKey(nKeyCode, true);
    if (nAction == EMULATE_ACTION_KEY_PRESS)
        usleep(PAUSE_US);
    if (nAction == EMULATE_ACTION_KEY_PRESS || nAction == EMULATE_ACTION_KEY_UP)
        PostKey(nKeyCode, false);
}

void CEmulateNormal::EmulateInputString(std::string strText)
{
    std::u32string chars = Utf8ToCodePoints(strText);
    if (chars.empty())
        return;
    EmuEventRef pDown = EmuEventCreateKeyboardEvent(g_eventSource, 0, true);
    EmuEventRef pUp = EmuEventCreateKeyboardEvent(g_eventSource, 0, false);
    if (pDown && pUp)
    {
        EmuEventAnnounceUnicode(g_eventSource, chars);
        // Each event carries the whole code point, also beyond U+FFFF.
        for (size_t i = 0; i < chars.size(); ++i)
        {
            if (CEmuBackend::ThreadStopRequested())
            {
                WarnStopped(chars, i);
                break;
            }
            char32_t c = chars[i];
            EmuEventKeyboardSetUnicodeString(pDown, 1, &c);
            EmuEventKeyboardSetUnicodeString(pUp, 1, &c);
            EmuEventPost(EMU_HID_EVENT_TAP, pDown);
            EmuEventPost(EMU_HID_EVENT_TAP, pUp);
        }
        CEmuBackend::Current().EndText();
    }
    EmuRelease(pDown);
    EmuRelease(pUp);
}

void CEmulateNormal::EmulateMouseClick(unsigned short nAction)
{
    SEmuPoint pos = CurrentLocation();
    if (nAction == EMULATE_ACTION_LEFT_DOUBLE_CLICK)
    {
        DoubleClick(pos);
        return;
    }
    for (const SClickRow& row : CLICK_TABLE)
    {
        if (row.nAction != nAction)
            continue;
        if (row.ePress != EMU_EVENT_NULL)
            PostMouse(row.ePress, pos, row.eButton);
        if (row.ePress != EMU_EVENT_NULL && row.eRelease != EMU_EVENT_NULL)
            usleep(PAUSE_US);
        if (row.eRelease != EMU_EVENT_NULL)
            PostMouse(row.eRelease, pos, row.eButton);
        return;
    }
}

void CEmulateNormal::EmulateMouseMove(int x, int y)
{
    PostMouse(EMU_EVENT_MOUSE_MOVED, SEmuPoint{double(x), double(y)}, EMU_MOUSE_BUTTON_LEFT);
}

void CEmulateNormal::EmulateMouseMoveRelative(int dx, int dy)
{
    SEmuPoint pos = CurrentLocation();
    PostMouse(EMU_EVENT_MOUSE_MOVED, SEmuPoint{pos.x + dx, pos.y + dy}, EMU_MOUSE_BUTTON_LEFT);
}

CEmulate* CEmulateFactory::GetInstance(SIMULATION_TYPE eSimulationType)
{
    assert(eSimulationType == SIMULATION_TYPE_NORMAL);
    (void)eSimulationType;
    // Never destroyed: a run thread may still type while the process exits.
    static CEmulateNormal* const s_pNormal = new CEmulateNormal();
    return s_pNormal;
}

namespace {
// The instance is made while static objects are initialised, before any
// thread can ask for it.
CEmulate* const g_pForceEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
}  // namespace
