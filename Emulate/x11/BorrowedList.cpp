#include "BorrowedList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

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

// Keysyms of characters beyond Latin-1: U+0100 and up.
const unsigned long UNICODE_BEYOND_LATIN1 = 0x01000100UL;

// A keysym that types a printable character, as text is typed on borrowed
// keys; not one of a function, modifier, keypad or vendor key.
bool IsCharacterKeysym(unsigned long nKeysym)
{
    return (nKeysym >= 0x20 && nKeysym <= 0x7E) || (nKeysym >= 0xA0 && nKeysym <= 0xFF) ||
           (nKeysym >= UNICODE_BEYOND_LATIN1 && nKeysym <= 0x0110FFFFUL);
}

std::vector<unsigned long> ReadCardinals(Display* d, Atom atom)
{
    std::vector<unsigned long> items;
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 3 * 4096, False, XA_CARDINAL, &type, &nFormat,
                           &nItems, &nAfter, &pData) == Success &&
        pData && type == XA_CARDINAL && nFormat == 32)
    {
        const unsigned long* p = reinterpret_cast<const unsigned long*>(pData);
        items.assign(p, p + nItems);
    }
    if (pData)
        XFree(pData);
    return items;
}

void WriteCardinals(Display* d, Atom atom, std::vector<unsigned long> items)
{
    if (items.empty())
        XDeleteProperty(d, DefaultRootWindow(d), atom);
    else
        XChangeProperty(d, DefaultRootWindow(d), atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
}

}  // namespace

const char* const CBorrowedList::PROPERTY = "_RV_BORROWED_KEYCODES_V2";
const char* const CBorrowedList::WAITING_PROPERTY = "_RV_KEYCODE_WAITERS_V2";
const char* const CBorrowedList::OWNER_PROPERTY = "_RV_BORROWED_KEYCODES_OWNER";
const char* const CBorrowedList::FREE_PROPERTY = "_RV_FREE_KEYCODES";

void CBorrowedList::Open(struct _XDisplay* pDisplay, int nMinKeycode, int nMaxKeycode)
{
    m_pDisplay = pDisplay;
    m_nMinKeycode = nMinKeycode;
    m_nMaxKeycode = nMaxKeycode;
    m_atomList = XInternAtom(pDisplay, PROPERTY, False);
    m_atomWaiting = XInternAtom(pDisplay, WAITING_PROPERTY, False);
    m_atomOwner = XInternAtom(pDisplay, OWNER_PROPERTY, False);
    m_atomFree = XInternAtom(pDisplay, FREE_PROPERTY, False);

    // The owner of our entries: gone with this connection. It names our
    // process, so that a process on this host that is gone counts as gone
    // even before the server has noticed its connection closing.
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    Window owner = XCreateWindow(pDisplay, DefaultRootWindow(pDisplay), -10, -10, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWOverrideRedirect, &attrs);
    std::string strMark = OwnerMark(getpid());
    XChangeProperty(pDisplay, owner, m_atomOwner, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strMark.data()), static_cast<int>(strMark.size()));
    m_nOwner = owner;
}

CBorrowedList::CGrab::CGrab(CBorrowedList& list)
    : m_list(list)
{
    Display* d = list.m_pDisplay;
    XGrabServer(d);
    std::vector<unsigned long> items = ReadCardinals(d, list.m_atomList);
    for (size_t i = 0; i + 2 < items.size(); i += 3)
        m_entries.push_back(SBorrowed{items[i], items[i + 1], items[i + 2]});
    m_waiting = ReadCardinals(d, list.m_atomWaiting);
    m_free = ReadCardinals(d, list.m_atomFree);
    std::sort(m_free.begin(), m_free.end());
    int nCount = list.m_nMaxKeycode - list.m_nMinKeycode + 1;
    m_pSyms = XGetKeyboardMapping(d, static_cast<KeyCode>(list.m_nMinKeycode), nCount, &m_nPer);
}

CBorrowedList::CGrab::~CGrab()
{
    Display* d = m_list.m_pDisplay;
    XUngrabServer(d);
    XSync(d, False);
    if (m_pSyms)
        XFree(m_pSyms);
}

const unsigned long* CBorrowedList::CGrab::Keysyms(unsigned long nKeycode) const
{
    long kc = static_cast<long>(nKeycode);
    if (!m_pSyms || kc < m_list.m_nMinKeycode || kc > m_list.m_nMaxKeycode)
        return nullptr;
    return m_pSyms + (kc - m_list.m_nMinKeycode) * m_nPer;
}

bool CBorrowedList::CGrab::IsEmpty(unsigned long nKeycode) const
{
    const unsigned long* pSyms = Keysyms(nKeycode);
    if (!pSyms)
        return false;
    return std::all_of(pSyms, pSyms + m_nPer, [](unsigned long s) { return s == NoSymbol; });
}

bool CBorrowedList::CGrab::HoldsBorrowed(unsigned long nKeycode, unsigned long nKeysym) const
{
    const unsigned long* pSyms = Keysyms(nKeycode);
    return pSyms && m_nPer >= 2 && nKeysym != NoSymbol && pSyms[0] == nKeysym && pSyms[1] == nKeysym &&
           std::all_of(pSyms, pSyms + m_nPer, [&](unsigned long s) { return s == NoSymbol || s == nKeysym; });
}

bool CBorrowedList::CGrab::IsOffTheLayout(unsigned long nKeycode) const
{
    return std::binary_search(m_free.begin(), m_free.end(), nKeycode);
}

bool CBorrowedList::CGrab::MayTakeOver(const SBorrowed& entry) const
{
    if (!IsCharacterKeysym(entry.nKeysym) || !IsOffTheLayout(entry.nKeycode))
        return false;
    if (HoldsBorrowed(entry.nKeycode, entry.nKeysym))
        return true;
    const unsigned long* pSyms = Keysyms(entry.nKeycode);
    return entry.nKeysym >= UNICODE_BEYOND_LATIN1 && pSyms && pSyms[0] == entry.nKeysym &&
           std::all_of(pSyms, pSyms + m_nPer, [&](unsigned long s) { return s == NoSymbol || s == entry.nKeysym; });
}

bool CBorrowedList::CGrab::OwnerAlive(unsigned long nWindow)
{
    if (nWindow == m_list.m_nOwner)
        return true;
    auto it = m_alive.find(nWindow);
    if (it != m_alive.end())
        return it->second;
    bool& bAlive = m_alive[nWindow];
    Display* d = m_list.m_pDisplay;
    if (!m_bTopLevelRead)
    {
        Window root = 0, parent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &pChildren, &n))
            m_topLevel.assign(pChildren, pChildren + n);
        if (pChildren)
            XFree(pChildren);
        m_bTopLevelRead = true;
    }
    if (std::find(m_topLevel.begin(), m_topLevel.end(), nWindow) == m_topLevel.end())
        return bAlive = false;
    // A window id is reused once its client is gone: it must carry our mark.
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    bool bOurs = XGetWindowProperty(d, nWindow, m_list.m_atomOwner, 0, 64, False, XA_STRING, &type, &nFormat,
                                    &nItems, &nAfter, &pData) == Success &&
                 type == XA_STRING && nFormat == 8 && pData;
    if (bOurs)
        bOurs = MarkedProcessMayLive(std::string(reinterpret_cast<const char*>(pData), nItems));
    if (pData)
        XFree(pData);
    return bAlive = bOurs;
}

size_t CBorrowedList::CGrab::FairShare(bool bWaiting)
{
    std::set<unsigned long> owners{m_list.m_nOwner};
    size_t nPool = 0;
    for (int kc = m_list.m_nMinKeycode; kc <= m_list.m_nMaxKeycode; ++kc)
        nPool += IsEmpty(static_cast<unsigned long>(kc));
    for (const SBorrowed& b : m_entries)
    {
        if (!OwnerAlive(b.nOwner))
            continue;
        owners.insert(b.nOwner);
        nPool += !IsEmpty(b.nKeycode);
    }
    for (unsigned long nWaiting : m_waiting)
    {
        if (nWaiting == m_list.m_nOwner ? bWaiting : OwnerAlive(nWaiting))
            owners.insert(nWaiting);
    }
    return std::max<size_t>(1, nPool / owners.size());
}

bool CBorrowedList::CGrab::OthersHold()
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const SBorrowed& b) {
        return b.nOwner != m_list.m_nOwner && OwnerAlive(b.nOwner);
    });
}

void CBorrowedList::CGrab::Write(const std::vector<SBorrowed>& entries)
{
    bool bSame = entries.size() == m_entries.size() &&
                 std::equal(entries.begin(), entries.end(), m_entries.begin(), [](const SBorrowed& a, const SBorrowed& b) {
                     return a.nKeycode == b.nKeycode && a.nKeysym == b.nKeysym && a.nOwner == b.nOwner;
                 });
    if (bSame)
        return;
    std::vector<unsigned long> items;
    for (const SBorrowed& b : entries)
        items.insert(items.end(), {b.nKeycode, b.nKeysym, b.nOwner});
    WriteCardinals(m_list.m_pDisplay, m_list.m_atomList, std::move(items));
}

void CBorrowedList::CGrab::RecordFree(const std::vector<SBorrowed>& entries)
{
    std::vector<unsigned long> next;
    for (int kc = m_list.m_nMinKeycode; kc <= m_list.m_nMaxKeycode; ++kc)
    {
        unsigned long nKeycode = static_cast<unsigned long>(kc);
        bool bListed = std::any_of(entries.begin(), entries.end(),
                                   [&](const SBorrowed& b) { return b.nKeycode == nKeycode; });
        if (IsEmpty(nKeycode) || (bListed && IsOffTheLayout(nKeycode)))
            next.push_back(nKeycode);
    }
    if (next != m_free)
    {
        m_free = next;
        WriteCardinals(m_list.m_pDisplay, m_list.m_atomFree, std::move(next));
    }
}

void CBorrowedList::CGrab::SetWaiting(bool bWaiting)
{
    std::vector<unsigned long> next;
    for (unsigned long nWindow : m_waiting)
    {
        if (nWindow != m_list.m_nOwner && OwnerAlive(nWindow))
            next.push_back(nWindow);
    }
    if (bWaiting)
        next.push_back(m_list.m_nOwner);
    if (next != m_waiting)
        WriteCardinals(m_list.m_pDisplay, m_list.m_atomWaiting, next);
}
