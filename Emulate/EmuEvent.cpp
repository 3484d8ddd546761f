#include "EmuEvent.h"

#include <new>

#include "EmuBackend.h"
#include "RunHolds.h"

EmuEventSourceRef EmuEventSourceCreate(EMU_SOURCE_STATE eState)
{
    SEmuEventSource* pSource = new (std::nothrow) SEmuEventSource;
    if (pSource)
        pSource->eState = eState;
    return pSource;
}

EmuEventRef EmuEventCreate(EmuEventSourceRef pSource)
{
    if (!pSource)
        return nullptr;
    SEmuEvent* pEvent = new (std::nothrow) SEmuEvent;
    if (pEvent)
        pEvent->location = CEmuBackend::Current().GetLocation();
    return pEvent;
}

EmuEventRef EmuEventCreateKeyboardEvent(EmuEventSourceRef pSource, uint16_t nKeyCode, bool bKeyDown)
{
    if (!pSource)
        return nullptr;
    SEmuEvent* pEvent = new (std::nothrow) SEmuEvent;
    if (pEvent)
    {
        pEvent->eType = bKeyDown ? EMU_EVENT_KEY_DOWN : EMU_EVENT_KEY_UP;
        pEvent->nKeyCode = nKeyCode;
    }
    return pEvent;
}

EmuEventRef EmuEventCreateMouseEvent(EmuEventSourceRef pSource, EMU_EVENT_TYPE eType, SEmuPoint pos,
                                     EMU_MOUSE_BUTTON eButton)
{
    if (!pSource)
        return nullptr;
    SEmuEvent* pEvent = new (std::nothrow) SEmuEvent;
    if (pEvent)
    {
        pEvent->eType = eType;
        pEvent->location = pos;
        pEvent->eButton = eButton;
        // A fresh button event counts as a single click.
        pEvent->nClickState = (eType == EMU_EVENT_MOUSE_MOVED) ? 0 : 1;
    }
    return pEvent;
}

void EmuEventKeyboardSetUnicodeString(EmuEventRef pEvent, size_t nLength, const char32_t* pChars)
{
    if (pEvent)
        pEvent->strUnicode.assign(pChars ? pChars : U"", pChars ? nLength : 0);
}

SEmuPoint EmuEventGetLocation(EmuEventRef pEvent)
{
    return pEvent ? pEvent->location : SEmuPoint{0.0, 0.0};
}

EMU_EVENT_TYPE EmuEventGetType(EmuEventRef pEvent)
{
    return pEvent ? pEvent->eType : EMU_EVENT_NULL;
}

void EmuEventSetType(EmuEventRef pEvent, EMU_EVENT_TYPE eType)
{
    if (pEvent)
        pEvent->eType = eType;
}

void EmuEventSetIntegerValueField(EmuEventRef pEvent, EMU_EVENT_FIELD eField, int64_t nValue)
{
    if (pEvent && eField == EMU_FIELD_MOUSE_CLICK_STATE)
        pEvent->nClickState = nValue;
}

int64_t EmuEventGetIntegerValueField(EmuEventRef pEvent, EMU_EVENT_FIELD eField)
{
    if (pEvent && eField == EMU_FIELD_MOUSE_CLICK_STATE)
        return pEvent->nClickState;
    return 0;
}

void EmuEventPost(EMU_EVENT_TAP /*eTap*/, EmuEventRef pEvent)
{
    if (!pEvent)
        return;
    RunHolds::Note(*pEvent);
    CEmuBackend::Current().Post(*pEvent);
}

void EmuEventAnnounceUnicode(EmuEventSourceRef pSource, const std::u32string& strChars)
{
    if (pSource && !strChars.empty())
        CEmuBackend::Current().AnnounceText(strChars);
}

void EmuRelease(EmuEventRef pEvent)
{
    delete pEvent;
}
