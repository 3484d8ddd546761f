#include "XTestBackend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "AlertWindow.h"
#include "Logger.h"
#include "MacKeyMap.h"
#include "Utf8.h"
#include "X11Display.h"

namespace {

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

void WarnUntypable(char32_t c, const char* pszWhy)
{
    std::string strChar;
    if (c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
        AppendUtf8(strChar, c);
    RVLOG_WARN("cannot type U+%04X \"%s\": %s", static_cast<unsigned int>(c), strChar.c_str(), pszWhy);
}

// The text a thread announced and has not typed yet, so that keycodes for
// its next characters can be mapped together.
struct SLookAhead
{
    const void* pOwner = nullptr;
    std::u32string strChars;
    size_t nNext = 0;
};
thread_local SLookAhead t_lookAhead;

// How far ahead to look, in spares: enough to fill every spare even when
// some of the next characters repeat or have keys of their own.
const size_t LOOK_AHEAD_SPARES = 4;

// How long a batch waits for more spares after its first one came free.
const std::chrono::milliseconds BATCH_GATHER{2};

const char* const OWNER_PROPERTY = "_RV_BORROWED_KEYCODES_OWNER";

// This host and process namespace: "host pid:[inode]". A process id names
// a process only within it.
std::string ProcessSpace()
{
    char szHost[256] = {0};
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        return std::string();
    char szNs[64] = {0};
    if (readlink("/proc/self/ns/pid", szNs, sizeof(szNs) - 1) <= 0)
        return std::string();
    return std::string(szHost) + " " + szNs;
}

// What an owner window carries: "pid@space".
std::string OwnerMark(pid_t pid)
{
    return std::to_string(static_cast<long>(pid)) + "@" + ProcessSpace();
}

// False only for a process of our own host and namespace that is gone.
bool MarkedProcessMayLive(const std::string& strMark)
{
    size_t nAt = strMark.find('@');
    std::string strSpace = ProcessSpace();
    if (nAt == std::string::npos || nAt == 0 || strSpace.empty() || strMark.substr(nAt + 1) != strSpace)
        return true;
    char* pEnd = nullptr;
    long nPid = std::strtol(strMark.c_str(), &pEnd, 10);
    if (pEnd != strMark.c_str() + nAt || nPid <= 0)
        return true;
    return !(kill(static_cast<pid_t>(nPid), 0) != 0 && errno == ESRCH);
}

}  // namespace

constexpr std::chrono::milliseconds CXTestBackend::SPARE_HOLD;
const char* const CXTestBackend::BORROWED_PROPERTY = "_RV_BORROWED_KEYCODES";

CXTestBackend::CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay)
    : m_pDisplay(pDisplay), m_strDisplay(strDisplay)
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
    pBackend->m_atomBorrowed = XInternAtom(pDisplay, BORROWED_PROPERTY, False);
    pBackend->m_atomOwner = XInternAtom(pDisplay, OWNER_PROPERTY, False);

    // The owner of our entries in the list: gone with this connection. It
    // names our process, so that a process on this host that is gone counts
    // as gone even before the server has noticed its connection closing.
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    Window owner = XCreateWindow(pDisplay, DefaultRootWindow(pDisplay), -10, -10, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWOverrideRedirect, &attrs);
    std::string strMark = OwnerMark(getpid());
    XChangeProperty(pDisplay, owner, pBackend->m_atomOwner, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strMark.data()), static_cast<int>(strMark.size()));
    pBackend->m_nOwner = owner;

    pBackend->m_nMaxSpares = nMaxSpares;
    pBackend->AdoptLeftovers();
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

std::vector<CXTestBackend::SBorrowed> CXTestBackend::ReadBorrowed()
{
    std::vector<SBorrowed> list;
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), m_atomBorrowed, 0, 3 * 4096, False,
                           XA_CARDINAL, &type, &nFormat, &nItems, &nAfter, &pData) == Success &&
        pData && type == XA_CARDINAL && nFormat == 32)
    {
        const unsigned long* pItems = reinterpret_cast<const unsigned long*>(pData);
        for (unsigned long i = 0; i + 2 < nItems; i += 3)
            list.push_back(SBorrowed{pItems[i], pItems[i + 1], pItems[i + 2]});
    }
    if (pData)
        XFree(pData);
    return list;
}

void CXTestBackend::WriteBorrowed(const std::vector<SBorrowed>& list)
{
    Window root = DefaultRootWindow(m_pDisplay);
    if (list.empty())
    {
        XDeleteProperty(m_pDisplay, root, m_atomBorrowed);
        return;
    }
    std::vector<unsigned long> items;
    for (const SBorrowed& b : list)
    {
        items.push_back(b.nKeycode);
        items.push_back(b.nKeysym);
        items.push_back(b.nOwner);
    }
    XChangeProperty(m_pDisplay, root, m_atomBorrowed, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
}

// Whether the window that owns list entries still exists and is one of
// ours. Called with the server grabbed; reads the top-level windows once.
bool CXTestBackend::OwnerAlive(unsigned long nWindow, std::vector<unsigned long>*& pTopLevel,
                               std::vector<unsigned long>& topLevel)
{
    if (nWindow == m_nOwner)
        return true;
    if (!pTopLevel)
    {
        Window root = 0, parent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        if (XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &parent, &pChildren, &n))
            topLevel.assign(pChildren, pChildren + n);
        if (pChildren)
            XFree(pChildren);
        pTopLevel = &topLevel;
    }
    if (std::find(topLevel.begin(), topLevel.end(), nWindow) == topLevel.end())
        return false;
    // A window id is reused once its client is gone: it must carry our mark.
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    bool bOurs = XGetWindowProperty(m_pDisplay, nWindow, m_atomOwner, 0, 64, False, XA_STRING, &type, &nFormat,
                                    &nItems, &nAfter, &pData) == Success &&
                 type == XA_STRING && nFormat == 8 && pData;
    if (bOurs)
        bOurs = MarkedProcessMayLive(std::string(reinterpret_cast<const char*>(pData), nItems));
    if (pData)
        XFree(pData);
    return bOurs;
}

void CXTestBackend::AdoptLeftovers()
{
    const size_t nMaxSpares = m_nMaxSpares;
    auto isSpare = [&](unsigned long nKeycode) {
        return std::any_of(m_spares.begin(), m_spares.end(),
                           [&](const SSpare& s) { return s.nKeycode == nKeycode; });
    };
    Display* d = m_pDisplay;
    auto tNow = Clock::now();
    XGrabServer(d);
    std::vector<SBorrowed> list = ReadBorrowed();
    int nPer = 0;
    int nCount = m_nMaxKeycode - m_nMinKeycode + 1;
    KeySym* pSyms = XGetKeyboardMapping(d, static_cast<KeyCode>(m_nMinKeycode), nCount, &nPer);
    std::vector<unsigned long>* pTopLevel = nullptr;
    std::vector<unsigned long> topLevel;
    std::vector<SBorrowed> kept;
    std::vector<unsigned int> giveBack;
    size_t nAdopted = 0;
    for (const SBorrowed& b : list)
    {
        // Window ids are reused: at our first look, an entry under our
        // owner's id is an ended process's.
        bool bAlive = b.nOwner == m_nOwner ? m_bScanned : OwnerAlive(b.nOwner, pTopLevel, topLevel);
        if (bAlive || isSpare(b.nKeycode))
        {
            kept.push_back(b);
            continue;
        }
        int kc = static_cast<int>(b.nKeycode);
        if (!pSyms || kc < m_nMinKeycode || kc > m_nMaxKeycode || b.nKeysym == NoSymbol)
            continue;
        // Only a keycode that still holds what the dead process mapped is
        // ours to take; anything else was changed by someone since.
        const KeySym* pCur = pSyms + (kc - m_nMinKeycode) * nPer;
        bool bAsLeft = pCur[0] == b.nKeysym;
        for (int k = 1; k < nPer && bAsLeft; ++k)
            bAsLeft = pCur[k] == NoSymbol || pCur[k] == b.nKeysym;
        if (!bAsLeft)
            continue;
        ++nAdopted;
        if (m_spares.size() < nMaxSpares)
        {
            SSpare spare;
            spare.nKeycode = static_cast<unsigned int>(kc);
            spare.nKeysym = b.nKeysym;
            spare.tLastUse = tNow;
            m_spares.push_back(spare);
            kept.push_back(SBorrowed{b.nKeycode, b.nKeysym, m_nOwner});
        }
        else
            giveBack.push_back(static_cast<unsigned int>(kc));
    }
    if (pSyms)
    {
        for (int kc = m_nMinKeycode; kc <= m_nMaxKeycode && m_spares.size() < nMaxSpares; ++kc)
        {
            bool bEmpty = true;
            for (int k = 0; k < nPer && bEmpty; ++k)
                bEmpty = pSyms[(kc - m_nMinKeycode) * nPer + k] == NoSymbol;
            bool bListed = std::any_of(kept.begin(), kept.end(),
                                       [&](const SBorrowed& b) { return b.nKeycode == unsigned(kc); });
            if (bEmpty && !bListed && !isSpare(static_cast<unsigned long>(kc)))
            {
                SSpare spare;
                spare.nKeycode = static_cast<unsigned int>(kc);
                m_spares.push_back(spare);
            }
        }
        XFree(pSyms);
    }
    std::vector<std::pair<unsigned int, unsigned long>> writes;
    for (unsigned int kc : giveBack)
        writes.emplace_back(kc, NoSymbol);
    WriteKeysyms(writes);
    WriteBorrowed(kept);
    m_bScanned = true;
    m_tLastScan = Clock::now();
    XUngrabServer(d);
    XSync(d, False);
    if (nAdopted)
        RVLOG_INFO("took over %zu keycodes that an ended process left borrowed", nAdopted);
}

// Maps each keycode to its keysym (NoSymbol: back to how it was before we
// took it). With XKB the whole batch is one change of the keyboard map, so
// that receivers refresh their map once; keys between ours in the range are
// written back as read, the server being grabbed.
void CXTestBackend::WriteKeysyms(std::vector<std::pair<unsigned int, unsigned long>> writes)
{
    if (writes.empty())
        return;
    Display* d = m_pDisplay;
    std::sort(writes.begin(), writes.end());
    XkbDescPtr pXkb = m_bXkb ? XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (pXkb && pXkb->map && pXkb->map->key_sym_map)
    {
        bool bOk = true;
        for (const auto& w : writes)
        {
            SSpare* pSpare = nullptr;
            for (SSpare& spare : m_spares)
                if (spare.nKeycode == w.first)
                    pSpare = &spare;
            XkbSymMapRec& entry = pXkb->map->key_sym_map[w.first];
            if (w.second != NoSymbol)
            {
                if (pSpare && !pSpare->bSaved)
                {
                    std::copy(entry.kt_index, entry.kt_index + XkbNumKbdGroups, pSpare->ktIndex);
                    pSpare->nGroupInfo = entry.group_info;
                    pSpare->nWidth = entry.width;
                    pSpare->bSaved = true;
                }
                KeySym* pSyms = XkbResizeKeySyms(pXkb, static_cast<int>(w.first), 1);
                if (!pSyms)
                {
                    bOk = false;
                    break;
                }
                entry.kt_index[0] = XkbOneLevelIndex;
                entry.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
                entry.width = 1;
                pSyms[0] = w.second;
                continue;
            }
            // Back to the entry saved when we took it, with no keysyms.
            SSpare original;
            const SSpare& saved = pSpare && pSpare->bSaved ? *pSpare : original;
            int nSyms = XkbNumGroups(saved.nGroupInfo) * saved.nWidth;
            KeySym* pSyms = XkbResizeKeySyms(pXkb, static_cast<int>(w.first), nSyms);
            if (!pSyms && nSyms > 0)
            {
                bOk = false;
                break;
            }
            std::fill(pSyms, pSyms + nSyms, NoSymbol);
            std::copy(saved.ktIndex, saved.ktIndex + XkbNumKbdGroups, entry.kt_index);
            entry.group_info = saved.nGroupInfo;
            entry.width = saved.nWidth;
            if (pSpare)
                pSpare->bSaved = false;
        }
        if (bOk)
        {
            XkbMapChangesRec changes;
            std::memset(&changes, 0, sizeof(changes));
            changes.changed = XkbKeySymsMask;
            changes.first_key_sym = static_cast<KeyCode>(writes.front().first);
            changes.num_key_syms = static_cast<unsigned char>(writes.back().first - writes.front().first + 1);
            bOk = XkbChangeMap(d, pXkb, &changes);
        }
        XkbFreeKeyboard(pXkb, 0, True);
        if (bOk)
            return;
    }
    else if (pXkb)
        XkbFreeKeyboard(pXkb, 0, True);
    // The core protocol: one request per run of adjacent keycodes.
    for (size_t i = 0; i < writes.size();)
    {
        size_t j = i;
        std::vector<KeySym> syms;
        while (j < writes.size() && writes[j].first == writes[i].first + (j - i))
        {
            syms.push_back(writes[j].second);
            syms.push_back(writes[j].second);
            ++j;
        }
        XChangeKeyboardMapping(d, static_cast<int>(writes[i].first), 2, syms.data(), static_cast<int>(j - i));
        i = j;
    }
}

void CXTestBackend::Remap(const std::vector<std::pair<SSpare*, unsigned long>>& changes)
{
    if (changes.empty() || m_bBroken)
        return;
    Display* d = m_pDisplay;
    auto tNow = Clock::now();
    XGrabServer(d);
    std::vector<SBorrowed> list = ReadBorrowed();
    int nPer = 0;
    int nCount = m_nMaxKeycode - m_nMinKeycode + 1;
    KeySym* pSyms = XGetKeyboardMapping(d, static_cast<KeyCode>(m_nMinKeycode), nCount, &nPer);
    std::vector<unsigned long>* pTopLevel = nullptr;
    std::vector<unsigned long> topLevel;
    std::vector<std::pair<unsigned int, unsigned long>> writes;
    for (const auto& change : changes)
    {
        SSpare& spare = *change.first;
        int kc = static_cast<int>(spare.nKeycode);
        bool bOk = pSyms != nullptr;
        if (bOk)
        {
            const KeySym* pCur = pSyms + (kc - m_nMinKeycode) * nPer;
            if (spare.nKeysym)
                bOk = pCur[0] == spare.nKeysym;
            else
            {
                for (int k = 0; k < nPer && bOk; ++k)
                    bOk = pCur[k] == NoSymbol;
            }
        }
        // A free keycode another live process of ours has listed is theirs.
        for (const SBorrowed& b : list)
        {
            if (bOk && b.nKeycode == spare.nKeycode && b.nOwner != m_nOwner &&
                OwnerAlive(b.nOwner, pTopLevel, topLevel))
                bOk = false;
        }
        if (!bOk)
        {
            spare.bLost = true;
            spare.nKeysym = 0;
            continue;
        }
        writes.emplace_back(spare.nKeycode, change.second);
        spare.nKeysym = change.second;
        spare.nHeld = 0;
        spare.tLastUse = tNow;
    }
    // Our entries are rewritten from the spares; another's entry for a
    // keycode just written was a dead one's.
    std::vector<SBorrowed> next;
    for (const SBorrowed& b : list)
    {
        bool bWritten = std::any_of(writes.begin(), writes.end(),
                                    [&](const std::pair<unsigned int, unsigned long>& w) { return w.first == b.nKeycode; });
        if (b.nOwner != m_nOwner && !bWritten)
            next.push_back(b);
    }
    for (const SSpare& s : m_spares)
    {
        if (s.nKeysym && !s.bLost)
            next.push_back(SBorrowed{s.nKeycode, s.nKeysym, m_nOwner});
    }
    WriteKeysyms(writes);
    WriteBorrowed(next);
    XUngrabServer(d);
    XSync(d, False);
    if (pSyms)
        XFree(pSyms);
    size_t nBefore = m_spares.size();
    m_spares.erase(std::remove_if(m_spares.begin(), m_spares.end(), [](const SSpare& s) { return s.bLost; }),
                   m_spares.end());
    if (m_spares.size() != nBefore)
        RVLOG_DEBUG("%zu spare keycodes were taken by another program", nBefore - m_spares.size());
}

void CXTestBackend::AnnounceText(const std::u32string& strChars)
{
    t_lookAhead.pOwner = this;
    t_lookAhead.strChars = strChars;
    t_lookAhead.nNext = 0;
}

size_t CXTestBackend::SpareCount()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_spares.size();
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
                if (bDown)
                {
                    // Follow the announced text; anything else ends it.
                    SLookAhead& ahead = t_lookAhead;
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
            break;
        }
        unsigned long nKeysym = MacKeyCodeToKeysym(event.nKeyCode);
        if (!nKeysym)
        {
            RVLOG_DEBUG("no X key for key code %u", event.nKeyCode);
            break;
        }
        PostKeysym(nKeysym, 0, bDown, false, lock);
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

void CXTestBackend::PostKeysym(unsigned long nKeysym, char32_t c, bool bDown, bool bAllowShift,
                               std::unique_lock<std::mutex>& lock)
{
    bool bShift = false;
    SSpare* pSpare = nullptr;
    unsigned int nKeycode = KeycodeFor(nKeysym, bAllowShift, bShift, pSpare, lock);
    if (!nKeycode)
    {
        if (!bDown)
            RVLOG_DEBUG("no keycode for keysym 0x%lx", nKeysym);
        else if (c)
            WarnUntypable(c, "no key types it and no keycode is free to borrow");
        else
            RVLOG_WARN("cannot press the key with keysym 0x%lx: no key has it and no keycode is free to borrow",
                       nKeysym);
        return;
    }
    bShift = bShift && m_nShiftKeycode;
    if (bDown)
    {
        if (bShift)
        {
            XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, True, CurrentTime);
            m_keysDown.insert(m_nShiftKeycode);
        }
        XTestFakeKeyEvent(m_pDisplay, nKeycode, True, CurrentTime);
        m_keysDown.insert(nKeycode);
        if (pSpare)
            ++pSpare->nHeld;
    }
    else
    {
        XTestFakeKeyEvent(m_pDisplay, nKeycode, False, CurrentTime);
        m_keysDown.erase(nKeycode);
        if (bShift)
        {
            XTestFakeKeyEvent(m_pDisplay, m_nShiftKeycode, False, CurrentTime);
            m_keysDown.erase(m_nShiftKeycode);
        }
        if (pSpare && pSpare->nHeld > 0)
            --pSpare->nHeld;
    }
    if (pSpare)
    {
        pSpare->tLastUse = Clock::now();
        m_cvRestore.notify_all();
    }
}

CXTestBackend::SSpare* CXTestBackend::FindSpare(unsigned long nKeysym)
{
    for (SSpare& spare : m_spares)
    {
        if (spare.nKeysym == nKeysym)
            return &spare;
    }
    return nullptr;
}

unsigned int CXTestBackend::MapKeycode(unsigned long nKeysym, bool bAllowShift, bool& bShift)
{
    bShift = false;
    unsigned int nKeycode = XKeysymToKeycode(m_pDisplay, nKeysym);
    if (!nKeycode)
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

unsigned int CXTestBackend::KeycodeFor(unsigned long nKeysym, bool bAllowShift, bool& bShift,
                                       SSpare*& pSpare, std::unique_lock<std::mutex>& lock)
{
    bShift = false;
    pSpare = FindSpare(nKeysym);
    if (pSpare)
        return pSpare->nKeycode;
    if (unsigned int nKeycode = MapKeycode(nKeysym, bAllowShift, bShift))
        return nKeycode;
    pSpare = BorrowSpare(nKeysym, lock);
    return pSpare ? pSpare->nKeycode : 0;
}

CXTestBackend::SSpare* CXTestBackend::BorrowSpare(unsigned long nKeysym, std::unique_lock<std::mutex>& lock)
{
    struct SBorrowing
    {
        CXTestBackend* p;
        explicit SBorrowing(CXTestBackend* pBackend) : p(pBackend) { ++p->m_nBorrowing; }
        ~SBorrowing()
        {
            --p->m_nBorrowing;
            p->m_cvRestore.notify_all();
        }
    } borrowing(this);

    bool bRescanned = false;
    for (;;)
    {
        if (m_bBroken)
            return nullptr;
        if (SSpare* pSpare = FindSpare(nKeysym))
            return pSpare;
        if (m_spares.empty())
        {
            // Keycodes may have come free, or a process of ours ended
            // without giving its own back, since we last looked.
            if (bRescanned || m_nMaxSpares == 0 || Clock::now() < m_tLastScan + SPARE_HOLD)
                return nullptr;
            bRescanned = true;
            AdoptLeftovers();
            continue;
        }

        // This keysym first, then those of the next announced characters
        // that will need a spare; the keysyms of next characters that have
        // one already keep theirs.
        std::vector<unsigned long> wanted{nKeysym};
        std::vector<unsigned long> soon;
        const SLookAhead& ahead = t_lookAhead;
        if (ahead.pOwner == this)
        {
            size_t nEnd = std::min(ahead.strChars.size(), ahead.nNext + LOOK_AHEAD_SPARES * m_spares.size());
            for (size_t i = ahead.nNext; i < nEnd && wanted.size() < m_spares.size(); ++i)
            {
                unsigned long nNext = CharToKeysym(ahead.strChars[i]);
                bool bShift = false;
                if (!nNext || std::find(wanted.begin(), wanted.end(), nNext) != wanted.end())
                    continue;
                if (FindSpare(nNext))
                    soon.push_back(nNext);
                else if (!MapKeycode(nNext, true, bShift))
                    wanted.push_back(nNext);
            }
        }

        // The spares that may be taken, with the time each comes free.
        auto tNow = Clock::now();
        std::vector<std::pair<Clock::time_point, SSpare*>> takeable;
        for (int nPass = 0; nPass < 2 && takeable.empty(); ++nPass)
        {
            for (SSpare& spare : m_spares)
            {
                if (spare.nHeld > 0)
                    continue;
                if (nPass == 0 && spare.nKeysym && std::find(soon.begin(), soon.end(), spare.nKeysym) != soon.end())
                    continue;
                takeable.emplace_back(spare.nKeysym ? spare.tLastUse + SPARE_HOLD : Clock::time_point(), &spare);
            }
        }
        if (takeable.empty())
        {
            if (bRescanned || m_spares.size() >= m_nMaxSpares || Clock::now() < m_tLastScan + SPARE_HOLD)
                return nullptr;
            bRescanned = true;
            AdoptLeftovers();
            continue;
        }
        std::stable_sort(takeable.begin(), takeable.end(),
                         [](const std::pair<Clock::time_point, SSpare*>& a,
                            const std::pair<Clock::time_point, SSpare*>& b) { return a.first < b.first; });
        // Wait until the whole batch can be mapped at once, but not much
        // past the first spare coming free: a spare that waits for others
        // is a spare not typing.
        size_t nBatch = std::min(wanted.size(), takeable.size());
        auto tReady = std::min(takeable[nBatch - 1].first, takeable[0].first + BATCH_GATHER);
        if (tReady > tNow)
        {
            m_cvRestore.wait_until(lock, tReady);
            continue;
        }
        std::vector<std::pair<SSpare*, unsigned long>> changes;
        for (size_t i = 0; i < nBatch && takeable[i].first <= tNow; ++i)
            changes.emplace_back(takeable[i].second, wanted[i]);
        Remap(changes);
    }
}

void CXTestBackend::RestoreLoop()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    while (!m_bQuit)
    {
        // A thread waiting for spares takes them over without a restore.
        if (m_nBorrowing > 0 || m_bBroken)
        {
            m_cvRestore.wait(lock);
            continue;
        }
        auto tNow = Clock::now();
        std::vector<std::pair<SSpare*, unsigned long>> due;
        bool bNext = false;
        Clock::time_point tNext;
        for (SSpare& spare : m_spares)
        {
            if (!spare.nKeysym || spare.nHeld > 0)
                continue;
            auto tDue = spare.tLastUse + SPARE_HOLD;
            if (tDue <= tNow)
                due.emplace_back(&spare, 0UL);
            else if (!bNext || tDue < tNext)
            {
                bNext = true;
                tNext = tDue;
            }
        }
        if (!due.empty())
            Remap(due);
        else if (bNext)
            m_cvRestore.wait_until(lock, tNext);
        else
            m_cvRestore.wait(lock);
    }
}

void CXTestBackend::ReleaseAll()
{
    if (!m_pDisplay || m_bBroken)
        return;
    std::unique_lock<std::mutex> lock(m_mtx);
    bool bBorrowed = std::any_of(m_spares.begin(), m_spares.end(), [](const SSpare& s) { return s.nKeysym != 0; });
    if (m_keysDown.empty() && m_buttonsDown.empty() && !bBorrowed)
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
    // Give every borrowed keycode back once its last key has had its hold.
    while (!m_bBroken)
    {
        std::vector<std::pair<SSpare*, unsigned long>> mapped;
        Clock::time_point tLast;
        for (SSpare& spare : m_spares)
        {
            if (spare.nKeysym)
            {
                mapped.emplace_back(&spare, 0UL);
                tLast = std::max(tLast, spare.tLastUse + SPARE_HOLD);
            }
        }
        if (mapped.empty())
            break;
        if (Clock::now() < tLast)
        {
            m_cvRestore.wait_until(lock, tLast);
            continue;
        }
        Remap(mapped);
    }
    if (!m_bBroken)
        XSync(m_pDisplay, False);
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
