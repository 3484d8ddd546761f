#include "XTestBackend.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "AlertWindow.h"
#include "Logger.h"
#include "MacKeyMap.h"
#include "TextKeys.h"
#include "Utf8.h"
#include "X11Display.h"

namespace {

void WarnUntypable(char32_t c, const char* pszWhy)
{
    std::string strChar;
    if (c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
        AppendUtf8(strChar, c);
    RVLOG_WARN("cannot type U+%04X \"%s\": %s", static_cast<unsigned int>(c), strChar.c_str(), pszWhy);
}

// "Shift+Ctrl" and so on, for a modifier mask.
std::string ModifierNames(unsigned int nMods)
{
    static const char* const NAMES[8] = {"Shift", "Lock", "Ctrl", "Alt (Mod1)", "Mod2", "Mod3", "Super (Mod4)",
                                         "AltGr (Mod5)"};
    std::string strNames;
    for (unsigned int i = 0; i < 8; ++i)
    {
        if (!(nMods & (1u << i)))
            continue;
        if (!strNames.empty())
            strNames += "+";
        strNames += NAMES[i];
    }
    return strNames;
}

}  // namespace

CXTestBackend::CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay)
    : m_pDisplay(pDisplay)
    , m_strDisplay(strDisplay)
{
}

std::unique_ptr<CXTestBackend> CXTestBackend::Open(const std::string& strDisplay, size_t nMaxSpares)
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
    XDisplayKeycodes(pDisplay, &pBackend->m_nMinKeycode, &pBackend->m_nMaxKeycode);
    int nOpcode = 0, nXkbEvent = 0, nXkbError = 0, nXkbMajor = XkbMajorVersion, nXkbMinor = XkbMinorVersion;
    pBackend->m_bXkb = XkbQueryExtension(pDisplay, &nOpcode, &nXkbEvent, &nXkbError, &nXkbMajor, &nXkbMinor);
    pBackend->m_nXkbEvent = nXkbEvent;
    pBackend->LoadModifierMap();
    pBackend->m_list.Open(pDisplay, pBackend->m_nMinKeycode, pBackend->m_nMaxKeycode);
    pBackend->m_nMaxSpares = nMaxSpares;
    {
        std::lock_guard<std::mutex> lock(pBackend->m_mtx);
        pBackend->AdoptLeftovers();
    }
    RVLOG_DEBUG("XTest on %s, %zu spare keycodes", pBackend->m_strDisplay.c_str(), pBackend->m_spares.size());
    pBackend->m_restorer = std::thread(&CXTestBackend::RestoreLoop, pBackend.get());
    return pBackend;
}

CXTestBackend::~CXTestBackend()
{
    ReleaseAll();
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

void CXTestBackend::ReleaseAll()
{
    if (!m_pDisplay)
        return;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (m_bClosed.exchange(true))
        return;
    // Threads waiting for a spare give up now.
    m_cvRestore.notify_all();
    if (m_bBroken)
        return;
    for (unsigned int nKeycode : m_keysDown)
        XTestFakeKeyEvent(m_pDisplay, nKeycode, False, CurrentTime);
    for (unsigned int nButton : m_buttonsDown)
        XTestFakeButtonEvent(m_pDisplay, nButton, False, CurrentTime);
    if (!m_keysDown.empty() || !m_buttonsDown.empty())
        RVLOG_DEBUG("released %zu keys and %zu buttons", m_keysDown.size(), m_buttonsDown.size());
    m_keysDown.clear();
    m_buttonsDown.clear();
    auto tNow = Clock::now();
    for (SSpare& spare : m_spares)
    {
        if (spare.nHeld > 0)
        {
            spare.nHeld = 0;
            spare.tLastUse = tNow;
        }
    }
    XFlush(m_pDisplay);
    // Nothing is posted any more: the last keys have their hold, at most,
    // and the keycodes go back. Whatever cannot go back in time is left in
    // the list for the next process of ours to take over.
    const auto tGiveUp = tNow + SPARE_HOLD + RELEASE_GRACE;
    while (!m_bBroken)
    {
        SpareChanges mapped;
        Clock::time_point tLast;
        for (SSpare& spare : m_spares)
        {
            if (spare.nKeysym)
            {
                mapped.emplace_back(&spare, 0UL);
                tLast = std::max(tLast, spare.tLastUse + SPARE_HOLD);
            }
        }
        tNow = Clock::now();
        if (!mapped.empty() && tNow < tLast && tNow < tGiveUp)
        {
            m_cvRestore.wait_until(lock, std::min(tLast, tGiveUp));
            continue;
        }
        m_bWaiting = false;
        Remap(mapped);
        break;
    }
    if (!m_bBroken)
        XSync(m_pDisplay, False);
}

void CXTestBackend::AnnounceText(const std::u32string& strChars)
{
    SLookAhead& ahead = ThreadLookAhead();
    ahead.pOwner = this;
    ahead.strChars = strChars;
    ahead.nNext = 0;
    if (!m_pDisplay || m_bBroken)
        return;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (m_bClosed)
        return;
    ReadEvents();
    m_typists.insert(std::this_thread::get_id());
    FollowState(true);
    LearnState();
    m_bUserModsWarned = false;
    WaitForUserModifiers(lock);
}

void CXTestBackend::EndText()
{
    if (!m_pDisplay || m_bBroken)
        return;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_typists.erase(std::this_thread::get_id());
    if (m_typists.empty())
        FollowState(false);
}

void CXTestBackend::FollowState(bool bFollow)
{
    if (!m_bXkb || m_bFollowing == bFollow || m_bBroken)
        return;
    // Outside a text nothing reads them, and they would pile up.
    m_bFollowing = XkbSelectEventDetails(m_pDisplay, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                                         bFollow ? XkbModifierStateMask | XkbGroupStateMask : 0) &&
                   bFollow;
    m_bStateStale = true;
}

void CXTestBackend::WaitForUserModifiers(std::unique_lock<std::mutex>& lock)
{
    // Keys held, not latches: a latch is used up by the text's first key.
    auto held = [this] { return UserModifiers() & m_state.nBaseMods; };
    if (!held())
        return;
    const auto tStart = Clock::now();
    while (unsigned int nMods = held())
    {
        if (m_bClosed || m_bBroken || CEmuBackend::ThreadStopRequested())
            return;
        if (Clock::now() - tStart >= USER_MODIFIER_WAIT)
        {
            RVLOG_WARN("the user still holds %s after %lld ms: the text is typed while it is held",
                       ModifierNames(nMods).c_str(), static_cast<long long>(USER_MODIFIER_WAIT.count()));
            return;
        }
        m_cvRestore.wait_for(lock, CEmuBackend::STOP_POLL);
        if (m_bClosed || m_bBroken)
            return;
        ReadEvents();
        LearnState();
    }
    RVLOG_DEBUG("waited %lld ms for the user to let go of modifiers",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count()));
}

void CXTestBackend::ReadEvents()
{
    // Nobody else reads this connection's events.
    while (XPending(m_pDisplay) > 0)
    {
        XEvent ev;
        XNextEvent(m_pDisplay, &ev);
        if (ev.type == MappingNotify)
        {
            XRefreshKeyboardMapping(&ev.xmapping);
            if (ev.xmapping.request == MappingModifier)
                LoadModifierMap();
            else if (ev.xmapping.request == MappingKeyboard)
                DropSparesChangedElsewhere(static_cast<unsigned int>(ev.xmapping.first_keycode),
                                           static_cast<unsigned int>(ev.xmapping.count));
            continue;
        }
        if (!m_bXkb || ev.type != m_nXkbEvent)
            continue;
        const XkbEvent* pXkb = reinterpret_cast<const XkbEvent*>(&ev);
        if (pXkb->any.xkb_type != XkbStateNotify || !m_state.bKnown || pXkb->any.serial < m_nStateSerial)
            continue;
        m_state.nBaseMods = pXkb->state.base_mods;
        m_state.nLatchedMods = pXkb->state.latched_mods;
        m_state.nLockedMods = pXkb->state.locked_mods;
        m_state.nLockedGroup = pXkb->state.locked_group;
    }
}

void CXTestBackend::LearnState()
{
    m_bStateStale = false;
    m_state = SKeyboardState();
    if (!m_bXkb)
        return;
    XkbStateRec state;
    std::memset(&state, 0, sizeof(state));
    if (XkbGetState(m_pDisplay, XkbUseCoreKbd, &state) != Success)
        return;
    // State events sent before the answer are older than it.
    m_nStateSerial = NextRequest(m_pDisplay) - 1;
    m_state.bKnown = true;
    m_state.nBaseMods = state.base_mods;
    m_state.nLatchedMods = state.latched_mods;
    m_state.nLockedMods = state.locked_mods;
    m_state.nLockedGroup = state.locked_group;
}

void CXTestBackend::StateChangedByUs()
{
    m_nStateSerial = NextRequest(m_pDisplay) - 1;
}

void CXTestBackend::LoadModifierMap()
{
    m_keyMods.assign(256, 0);
    XModifierKeymap* pMods = XGetModifierMapping(m_pDisplay);
    if (!pMods)
        return;
    for (int nMod = 0; nMod < 8; ++nMod)
    {
        for (int i = 0; i < pMods->max_keypermod; ++i)
        {
            unsigned int kc = pMods->modifiermap[nMod * pMods->max_keypermod + i];
            if (kc)
                m_keyMods[kc] |= static_cast<unsigned char>(1u << nMod);
        }
    }
    XFreeModifiermap(pMods);
}

unsigned int CXTestBackend::OurModifiers() const
{
    unsigned int nMods = 0;
    for (unsigned int kc : m_keysDown)
        nMods |= kc < m_keyMods.size() ? m_keyMods[kc] : 0;
    return nMods;
}

std::vector<unsigned int> CXTestBackend::OurShiftKeys() const
{
    std::vector<unsigned int> keys;
    for (unsigned int kc : m_keysDown)
    {
        if (kc < m_keyMods.size() && (m_keyMods[kc] & ShiftMask))
            keys.push_back(kc);
    }
    return keys;
}

unsigned int CXTestBackend::UserModifiers() const
{
    if (!m_state.bKnown)
        return 0;
    // Locks are shared by every keyboard and followed as such.
    return (m_state.nBaseMods | m_state.nLatchedMods) & ~OurModifiers() & ~static_cast<unsigned int>(LockMask);
}

bool CXTestBackend::TypesUnderUserModifiers(unsigned int nKeycode, unsigned long nKeysym, bool bSecondLevel)
{
    unsigned int nMods = UserModifiers() | (bSecondLevel ? ShiftMask : 0);
    unsigned int nConsumed = 0;
    KeySym sym = NoSymbol;
    return XkbLookupKeySym(m_pDisplay, static_cast<KeyCode>(nKeycode), nMods, &nConsumed, &sym) && sym == nKeysym;
}

void CXTestBackend::Post(const SEmuEvent& event)
{
    if (!m_pDisplay || m_bBroken)
        return;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (m_bClosed)
    {
        if (!m_bDropReported)
            RVLOG_WARN("input is closed: events posted from now on are dropped");
        m_bDropReported = true;
        return;
    }
    // Keep the keyboard map and state fresh and the queue from growing.
    ReadEvents();
    switch (event.eType)
    {
    case EMU_EVENT_KEY_DOWN:
    case EMU_EVENT_KEY_UP:
        PostKey(event, lock);
        break;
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

void CXTestBackend::PostKey(const SEmuEvent& event, std::unique_lock<std::mutex>& lock)
{
    bool bDown = event.eType == EMU_EVENT_KEY_DOWN;
    if (!event.strUnicode.empty())
    {
        for (char32_t c : event.strUnicode)
        {
            if (bDown)
            {
                // Follow the announced text; anything else ends it.
                SLookAhead& ahead = ThreadLookAhead();
                if (ahead.pOwner == this && ahead.nNext < ahead.strChars.size() &&
                    ahead.strChars[ahead.nNext] == c)
                    ++ahead.nNext;
                else
                    ahead = SLookAhead();
            }
            unsigned long nKeysym = CharToKeysym(c);
            if (nKeysym)
                PostKeysym(nKeysym, c, bDown, true, lock);
            else if (bDown)
                WarnUntypable(c, "a control character without a key");
        }
        return;
    }
    unsigned long nKeysym = MacKeyCodeToKeysym(event.nKeyCode);
    if (!nKeysym)
    {
        RVLOG_DEBUG("no X key for key code %u", event.nKeyCode);
        return;
    }
    PostKeysym(nKeysym, 0, bDown, false, lock);
    // A key of the script's may change a lock or a group: the next text
    // character asks the server.
    m_bStateStale = true;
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

void CXTestBackend::PostKeysym(unsigned long nKeysym, char32_t c, bool bDown, bool bAllowShift,
                               std::unique_lock<std::mutex>& lock)
{
    bool bShift = false;
    SSpare* pSpare = nullptr;
    if (bDown && c && (m_bStateStale || !m_bFollowing))
        LearnState();
    unsigned int nKeycode = KeycodeFor(nKeysym, bDown, bAllowShift, bShift, pSpare, lock);
    if (bDown && c && nKeycode && UserModifiers())
    {
        // The user's Shift or AltGr would change what a key of the map
        // types, and it cannot be let go of from here: a borrowed key types
        // the same on every level.
        if (!pSpare && !TypesUnderUserModifiers(nKeycode, nKeysym, bShift))
        {
            if (SSpare* pBorrowed = BorrowSpare(nKeysym, lock))
            {
                pSpare = pBorrowed;
                nKeycode = pBorrowed->nKeycode;
            }
            else if (CEmuBackend::ThreadStopRequested())
                nKeycode = 0;
            else
                WarnUntypable(c, "typed as the keys the user holds make it: no keycode came free in time");
        }
        // Modifiers that make shortcuts of keys cannot be helped.
        unsigned int nShortcutMods = UserModifiers() & ~static_cast<unsigned int>(ShiftMask | Mod2Mask | Mod5Mask);
        if (nShortcutMods && !m_bUserModsWarned)
        {
            RVLOG_WARN("the user holds %s: text typed now may act as shortcuts",
                       ModifierNames(nShortcutMods).c_str());
            m_bUserModsWarned = true;
        }
    }
    if (!nKeycode)
    {
        if (!bDown)
            RVLOG_DEBUG("no keycode for keysym 0x%lx", nKeysym);
        else if (c && CEmuBackend::ThreadStopRequested())
            WarnUntypable(c, "the run was stopped while it waited for a keycode");
        else if (c)
            WarnUntypable(c, "no key types it and no keycode came free in time");
        else
            RVLOG_WARN("cannot press the key with keysym 0x%lx: no key has it and no keycode came free in time",
                       nKeysym);
        return;
    }
    if (bDown)
    {
        if (c)
            PressTextKey(nKeycode, bShift, pSpare != nullptr);
        else
            XTestFakeKeyEvent(m_pDisplay, nKeycode, True, CurrentTime);
        m_keysDown.insert(nKeycode);
        if (pSpare)
            ++pSpare->nHeld;
    }
    else
    {
        XTestFakeKeyEvent(m_pDisplay, nKeycode, False, CurrentTime);
        m_keysDown.erase(nKeycode);
        if (pSpare && pSpare->nHeld > 0)
            --pSpare->nHeld;
    }
    if (pSpare)
    {
        pSpare->tLastUse = Clock::now();
        m_cvRestore.notify_all();
    }
}

void CXTestBackend::PressTextKey(unsigned int nKeycode, bool bSecondLevel, bool bBorrowed)
{
    // Our own keys count before the server's word on them comes back.
    unsigned int nHeldMods = OurModifiers();
    if (m_state.bKnown)
        nHeldMods |= m_state.nBaseMods | m_state.nLatchedMods;
    // Both rules read a lock into a character: XKB for letters, the core
    // rules also for the one keysym of a borrowed key.
    bool bUnlock = m_state.bKnown && (m_state.nLockedMods & LockMask);
    bool bGroup = m_state.bKnown && !bBorrowed && m_state.nLockedGroup != 0;
    bool bShiftHeld = (nHeldMods & ShiftMask) != 0;
    bool bPressShift = !bBorrowed && bSecondLevel && !bShiftHeld && m_nShiftKeycode;
    // Only our own Shift keys are lifted and put back: the user's are held
    // on another keyboard, which ours cannot let go of, and pressing them
    // on ours would leave them down there.
    std::vector<unsigned int> shiftsUp;
    if (!bBorrowed && !bSecondLevel && bShiftHeld)
        shiftsUp = OurShiftKeys();

    if (bUnlock)
        XkbLockModifiers(m_pDisplay, XkbUseCoreKbd, LockMask, 0);
    if (bGroup)
        XkbLockGroup(m_pDisplay, XkbUseCoreKbd, 0);
    for (unsigned int nShift : shiftsUp)
        XTestFakeKeyEvent(m_pDisplay, nShift, False, CurrentTime);
    if (bPressShift)
        XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, True, CurrentTime);
    XTestFakeKeyEvent(m_pDisplay, nKeycode, True, CurrentTime);
    if (bPressShift)
        XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, False, CurrentTime);
    for (unsigned int nShift : shiftsUp)
        XTestFakeKeyEvent(m_pDisplay, nShift, True, CurrentTime);
    if (bGroup)
        XkbLockGroup(m_pDisplay, XkbUseCoreKbd, static_cast<unsigned int>(m_state.nLockedGroup));
    if (bUnlock)
        XkbLockModifiers(m_pDisplay, XkbUseCoreKbd, LockMask, LockMask);
    if (bUnlock || bGroup || bPressShift || !shiftsUp.empty())
        StateChangedByUs();
}

unsigned int CXTestBackend::MapKeycode(unsigned long nKeysym, bool bAllowShift, bool& bShift)
{
    bShift = false;
    unsigned int nKeycode = XKeysymToKeycode(m_pDisplay, nKeysym);
    if (!nKeycode)
        return 0;
    // Another process of ours may have it mapped for a moment: it is theirs
    // to give back whenever their hold is over.
    if (nKeycode < m_borrowable.size() && m_borrowable[nKeycode])
        return 0;
    for (const SSpare& spare : m_spares)
    {
        if (spare.nKeycode == nKeycode)
            return 0;
    }
    if (!bAllowShift || XkbKeycodeToKeysym(m_pDisplay, nKeycode, 0, 0) == nKeysym)
        return nKeycode;
    if (XkbKeycodeToKeysym(m_pDisplay, nKeycode, 0, 1) == nKeysym)
    {
        bShift = true;
        return nKeycode;
    }
    return 0;
}

unsigned int CXTestBackend::KeycodeFor(unsigned long nKeysym, bool bDown, bool bAllowShift, bool& bShift,
                                       SSpare*& pSpare, std::unique_lock<std::mutex>& lock)
{
    bShift = false;
    pSpare = FindSpare(nKeysym);
    if (pSpare)
        return pSpare->nKeycode;
    if (unsigned int nKeycode = MapKeycode(nKeysym, bAllowShift, bShift))
        return nKeycode;
    // A release whose press found no key has nothing to let go of.
    pSpare = bDown ? BorrowSpare(nKeysym, lock) : nullptr;
    return pSpare ? pSpare->nKeycode : 0;
}

void CXTestBackend::PostButton(const SEmuEvent& event, unsigned int nButton, bool bPress)
{
    MovePointer(event.location);
    XTestFakeButtonEvent(m_pDisplay, nButton, bPress ? True : False, CurrentTime);
    if (bPress)
        m_buttonsDown.insert(nButton);
    else
        m_buttonsDown.erase(nButton);
}

void CXTestBackend::MovePointer(SEmuPoint pos)
{
    XTestFakeMotionEvent(m_pDisplay, DefaultScreen(m_pDisplay), static_cast<int>(std::lround(pos.x)),
                         static_cast<int>(std::lround(pos.y)), CurrentTime);
}
