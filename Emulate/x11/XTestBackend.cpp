#include "XTestBackend.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <utility>

#include "AlertWindow.h"
#include "Logger.h"
#include "MacKeyMap.h"
#include "X11Display.h"

namespace {

const size_t MAX_SPARES = 8;

// The keysym that types a character, or 0 for characters no key types.
unsigned long CharToKeysym(char32_t c)
{
    switch (c)
    {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    case 0x1B:
        return XK_Escape;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    if (c < 0x20 || c > 0x10FFFF)
        return 0;
    if (c <= 0x7E || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000UL | c;
}

}  // namespace

constexpr std::chrono::milliseconds CXTestBackend::SPARE_HOLD;

CXTestBackend::CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay)
    : m_pDisplay(pDisplay), m_strDisplay(strDisplay)
{
}

std::unique_ptr<CXTestBackend> CXTestBackend::Open(const std::string& strDisplay)
{
    std::unique_ptr<CXTestBackend> pBackend(new CXTestBackend(nullptr, strDisplay));
    Display* pDisplay = X11OpenDisplay(strDisplay, &pBackend->m_bBroken);
    if (!pDisplay)
        return nullptr;
    int nEvent = 0, nError = 0, nMajor = 0, nMinor = 0;
    if (!XTestQueryExtension(pDisplay, &nEvent, &nError, &nMajor, &nMinor))
    {
        RVLOG_WARN("display %s has no XTest extension", DisplayString(pDisplay));
        XCloseDisplay(pDisplay);
        return nullptr;
    }
    pBackend->m_pDisplay = pDisplay;
    pBackend->m_strDisplay = DisplayString(pDisplay);
    // Our fake events must not be held up by another client's grab.
    XTestGrabControl(pDisplay, True);
    pBackend->m_nShiftKeycode = XKeysymToKeycode(pDisplay, XK_Shift_L);

    int nMin = 0, nMax = 0;
    XDisplayKeycodes(pDisplay, &nMin, &nMax);
    int nPer = 0;
    KeySym* pSyms = XGetKeyboardMapping(pDisplay, nMin, nMax - nMin + 1, &nPer);
    if (pSyms)
    {
        for (int kc = nMax; kc >= nMin && pBackend->m_spares.size() < MAX_SPARES; --kc)
        {
            bool bEmpty = true;
            for (int k = 0; k < nPer; ++k)
                bEmpty = bEmpty && pSyms[(kc - nMin) * nPer + k] == NoSymbol;
            if (bEmpty)
            {
                SSpare spare;
                spare.nKeycode = kc;
                pBackend->m_spares.push_back(spare);
            }
        }
        XFree(pSyms);
    }
    RVLOG_DEBUG("XTest on %s, %zu spare keycodes", pBackend->m_strDisplay.c_str(),
                pBackend->m_spares.size());
    pBackend->m_restorer = std::thread(&CXTestBackend::RestoreLoop, pBackend.get());
    return pBackend;
}

CXTestBackend::~CXTestBackend()
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bQuit = true;
    }
    m_cvRestore.notify_all();
    if (m_restorer.joinable())
        m_restorer.join();
    if (m_pDisplay && !m_bBroken)
        XCloseDisplay(m_pDisplay);
}

void CXTestBackend::Post(const SEmuEvent& event)
{
    if (!m_pDisplay || m_bBroken)
        return;
    std::unique_lock<std::mutex> lock(m_mtx);
    // Keep the keyboard map fresh and the queue from growing: nobody else
    // reads this connection's events.
    while (XPending(m_pDisplay) > 0)
    {
        XEvent ev;
        XNextEvent(m_pDisplay, &ev);
        if (ev.type == MappingNotify)
            XRefreshKeyboardMapping(&ev.xmapping);
    }
    switch (event.eType)
    {
    case EMU_EVENT_KEY_DOWN:
    case EMU_EVENT_KEY_UP:
    {
        bool bDown = event.eType == EMU_EVENT_KEY_DOWN;
        if (!event.strUnicode.empty())
        {
            for (char32_t c : event.strUnicode)
            {
                unsigned long nKeysym = CharToKeysym(c);
                if (nKeysym)
                    PostKeysym(nKeysym, bDown, true, lock);
            }
            break;
        }
        unsigned long nKeysym = MacKeyCodeToKeysym(event.nKeyCode);
        if (!nKeysym)
        {
            RVLOG_DEBUG("no X key for key code %u", event.nKeyCode);
            break;
        }
        PostKeysym(nKeysym, bDown, false, lock);
        break;
    }
    case EMU_EVENT_MOUSE_MOVED:
        MovePointer(event.location);
        break;
    case EMU_EVENT_LEFT_MOUSE_DOWN:
    case EMU_EVENT_LEFT_MOUSE_UP:
        PostButton(event, Button1, event.eType == EMU_EVENT_LEFT_MOUSE_DOWN);
        break;
    case EMU_EVENT_RIGHT_MOUSE_DOWN:
    case EMU_EVENT_RIGHT_MOUSE_UP:
        PostButton(event, Button3, event.eType == EMU_EVENT_RIGHT_MOUSE_DOWN);
        break;
    case EMU_EVENT_OTHER_MOUSE_DOWN:
    case EMU_EVENT_OTHER_MOUSE_UP:
    {
        unsigned int nButton = event.eButton == EMU_MOUSE_BUTTON_LEFT    ? Button1
                               : event.eButton == EMU_MOUSE_BUTTON_RIGHT ? Button3
                                                                         : Button2;
        PostButton(event, nButton, event.eType == EMU_EVENT_OTHER_MOUSE_DOWN);
        break;
    }
    default:
        break;
    }
    XFlush(m_pDisplay);
}

SEmuPoint CXTestBackend::GetLocation()
{
    SEmuPoint pos = {0.0, 0.0};
    if (!m_pDisplay || m_bBroken)
        return pos;
    std::lock_guard<std::mutex> lock(m_mtx);
    Window root = 0, child = 0;
    int nRootX = 0, nRootY = 0, nWinX = 0, nWinY = 0;
    unsigned int nMask = 0;
    if (XQueryPointer(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &child, &nRootX, &nRootY,
                      &nWinX, &nWinY, &nMask))
    {
        pos.x = nRootX;
        pos.y = nRootY;
    }
    return pos;
}

void CXTestBackend::ShowAlert(const std::string& strHeader, const std::string& strMessage)
{
    if (!ShowAlertWindow(m_strDisplay, strHeader, strMessage))
        RVLOG_INFO("alert [%s] %s", strHeader.c_str(), strMessage.c_str());
}

void CXTestBackend::PostKeysym(unsigned long nKeysym, bool bDown, bool bAllowShift,
                               std::unique_lock<std::mutex>& lock)
{
    bool bShift = false;
    SSpare* pSpare = nullptr;
    unsigned int nKeycode = KeycodeFor(nKeysym, bAllowShift, bShift, pSpare, lock);
    if (!nKeycode)
    {
        RVLOG_DEBUG("no keycode for keysym 0x%lx", nKeysym);
        return;
    }
    if (bDown)
    {
        if (bShift && m_nShiftKeycode)
            XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, True, CurrentTime);
        XTestFakeKeyEvent(m_pDisplay, nKeycode, True, CurrentTime);
        if (pSpare)
            ++pSpare->nHeld;
    }
    else
    {
        XTestFakeKeyEvent(m_pDisplay, nKeycode, False, CurrentTime);
        if (bShift && m_nShiftKeycode)
            XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, False, CurrentTime);
        if (pSpare && pSpare->nHeld > 0)
            --pSpare->nHeld;
    }
    if (pSpare)
    {
        pSpare->tLastUse = std::chrono::steady_clock::now();
        m_cvRestore.notify_all();
    }
}

unsigned int CXTestBackend::KeycodeFor(unsigned long nKeysym, bool bAllowShift, bool& bShift,
                                       SSpare*& pSpare, std::unique_lock<std::mutex>& lock)
{
    bShift = false;
    pSpare = nullptr;
    for (SSpare& spare : m_spares)
    {
        if (spare.nKeysym == nKeysym)
        {
            pSpare = &spare;
            return spare.nKeycode;
        }
    }
    unsigned int nKeycode = XKeysymToKeycode(m_pDisplay, nKeysym);
    for (const SSpare& spare : m_spares)
    {
        if (spare.nKeycode == nKeycode)
            nKeycode = 0;
    }
    if (nKeycode)
    {
        if (!bAllowShift || XkbKeycodeToKeysym(m_pDisplay, nKeycode, 0, 0) == nKeysym)
            return nKeycode;
        if (XkbKeycodeToKeysym(m_pDisplay, nKeycode, 0, 1) == nKeysym)
        {
            bShift = true;
            return nKeycode;
        }
    }
    pSpare = BorrowSpare(nKeysym, lock);
    return pSpare ? pSpare->nKeycode : 0;
}

CXTestBackend::SSpare* CXTestBackend::BorrowSpare(unsigned long nKeysym,
                                                  std::unique_lock<std::mutex>& lock)
{
    for (;;)
    {
        SSpare* pOldest = nullptr;
        for (SSpare& spare : m_spares)
        {
            if (spare.nKeysym == nKeysym)
                return &spare;
            if (spare.nKeysym == 0)
            {
                MapSpare(spare, nKeysym);
                return &spare;
            }
            if (spare.nHeld == 0 && (!pOldest || spare.tLastUse < pOldest->tLastUse))
                pOldest = &spare;
        }
        if (!pOldest)
            return nullptr;
        // Take it back only once its last key has had time to arrive.
        auto tFree = pOldest->tLastUse + SPARE_HOLD;
        if (std::chrono::steady_clock::now() >= tFree)
        {
            MapSpare(*pOldest, nKeysym);
            return pOldest;
        }
        m_cvRestore.wait_until(lock, tFree);
    }
}

void CXTestBackend::MapSpare(SSpare& spare, unsigned long nKeysym)
{
    KeySym syms[2] = {nKeysym, nKeysym};
    XChangeKeyboardMapping(m_pDisplay, spare.nKeycode, 2, syms, 1);
    XSync(m_pDisplay, False);
    spare.nKeysym = nKeysym;
    spare.nHeld = 0;
    spare.tLastUse = std::chrono::steady_clock::now();
}

void CXTestBackend::RestoreLoop()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    while (!m_bQuit)
    {
        SSpare* pNext = nullptr;
        for (SSpare& spare : m_spares)
        {
            if (spare.nKeysym && spare.nHeld == 0 && (!pNext || spare.tLastUse < pNext->tLastUse))
                pNext = &spare;
        }
        if (!pNext)
        {
            m_cvRestore.wait(lock);
            continue;
        }
        auto tDue = pNext->tLastUse + SPARE_HOLD;
        if (std::chrono::steady_clock::now() < tDue)
        {
            m_cvRestore.wait_until(lock, tDue);
            continue;
        }
        if (!m_bBroken)
        {
            KeySym syms[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_pDisplay, pNext->nKeycode, 2, syms, 1);
            XFlush(m_pDisplay);
        }
        pNext->nKeysym = 0;
    }
}

void CXTestBackend::PostButton(const SEmuEvent& event, unsigned int nButton, bool bPress)
{
    MovePointer(event.location);
    XTestFakeButtonEvent(m_pDisplay, nButton, bPress ? True : False, CurrentTime);
}

void CXTestBackend::MovePointer(SEmuPoint pos)
{
    XTestFakeMotionEvent(m_pDisplay, DefaultScreen(m_pDisplay), static_cast<int>(std::lround(pos.x)),
                         static_cast<int>(std::lround(pos.y)), CurrentTime);
}
