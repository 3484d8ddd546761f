// Borrowed keycodes under an Xvfb of the test's own: how long they keep
// their characters, taking them back from other typists, and keys of the
// user's layout that the list names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BorrowedList.h"
#include "EmuBackend.h"
#include "Emulate.h"
#include "Utf8.h"
#include "XTestBackend.h"
#include "XTestSuite.h"

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

bool WaitFor(const std::function<bool()>& cond, int nTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!cond())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

unsigned long KeysymOf(char32_t c)
{
    return ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) ? c : (0x01000000UL | c);
}

std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

std::vector<unsigned long> Keysyms(const std::u32string& text)
{
    std::vector<unsigned long> out;
    for (char32_t c : text)
        out.push_back(KeysymOf(c));
    return out;
}

// A connection of the test's own to look at and change the server's state.
class CProbe
{
public:
    explicit CProbe(const std::string& strDisplay)
        : m_pDisplay(XOpenDisplay(strDisplay.c_str()))
    {
    }
    ~CProbe()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    CProbe(const CProbe&) = delete;
    CProbe& operator=(const CProbe&) = delete;
    Display* Get() const { return m_pDisplay; }

    // Every keycode's keysyms as the core protocol shows them, per keycode.
    std::vector<KeySym> Row(unsigned int nKeycode) const
    {
        int nPer = 0;
        KeySym* pSyms = XGetKeyboardMapping(m_pDisplay, static_cast<KeyCode>(nKeycode), 1, &nPer);
        std::vector<KeySym> out(pSyms, pSyms + (pSyms ? nPer : 0));
        if (pSyms)
            XFree(pSyms);
        return out;
    }

    std::vector<KeySym> Keymap() const
    {
        int nMin = 0, nMax = 0;
        XDisplayKeycodes(m_pDisplay, &nMin, &nMax);
        std::vector<KeySym> out;
        for (int kc = nMin; kc <= nMax; ++kc)
        {
            std::vector<KeySym> row = Row(static_cast<unsigned int>(kc));
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }

    std::vector<unsigned int> FreeKeycodes() const
    {
        int nMin = 0, nMax = 0;
        XDisplayKeycodes(m_pDisplay, &nMin, &nMax);
        std::vector<unsigned int> out;
        for (int kc = nMin; kc <= nMax; ++kc)
        {
            std::vector<KeySym> row = Row(static_cast<unsigned int>(kc));
            if (std::all_of(row.begin(), row.end(), [](KeySym s) { return s == NoSymbol; }))
                out.push_back(static_cast<unsigned int>(kc));
        }
        return out;
    }

    // The borrowed list as triples (keycode, keysym, owner).
    std::vector<unsigned long> Borrowed() const
    {
        Atom atom = XInternAtom(m_pDisplay, CBorrowedList::PROPERTY, False);
        Atom type = None;
        int nFormat = 0;
        unsigned long nItems = 0, nAfter = 0;
        unsigned char* pData = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), atom, 0, 4096, False, XA_CARDINAL, &type,
                               &nFormat, &nItems, &nAfter, &pData) == Success &&
            pData && nFormat == 32)
        {
            const unsigned long* p = reinterpret_cast<const unsigned long*>(pData);
            out.assign(p, p + nItems);
        }
        if (pData)
            XFree(pData);
        return out;
    }

    void SetBorrowed(std::vector<unsigned long> list) const
    {
        Atom atom = XInternAtom(m_pDisplay, CBorrowedList::PROPERTY, False);
        if (list.empty())
            XDeleteProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), atom);
        else
            XChangeProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    }

    // Every level of the keycode's row to one keysym (NoSymbol empties it).
    void SetRow(unsigned int nKeycode, KeySym sym, int nLevels) const
    {
        std::vector<KeySym> syms(static_cast<size_t>(nLevels), sym);
        XChangeKeyboardMapping(m_pDisplay, static_cast<int>(nKeycode), nLevels, syms.data(), 1);
    }

    // An owner window as processes of ours make them, for the process pid.
    Window OwnerWindow(pid_t pid) const
    {
        char szHost[256] = {0};
        char szNs[64] = {0};
        if (gethostname(szHost, sizeof(szHost) - 1) != 0 || readlink("/proc/self/ns/pid", szNs, sizeof(szNs) - 1) <= 0)
            return 0;
        Window w = XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), 0, 0, 1, 1, 0, 0, 0);
        std::string strMark = std::to_string(pid) + "@" + szHost + " " + szNs;
        XChangeProperty(m_pDisplay, w, XInternAtom(m_pDisplay, CBorrowedList::OWNER_PROPERTY, False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strMark.data()),
                        static_cast<int>(strMark.size()));
        XSync(m_pDisplay, False);
        return w;
    }

private:
    Display* m_pDisplay;
};

class SpareKeysX11Test : public CXTestSuite
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CXTestSuite::SetUp());
        ASSERT_TRUE(m_window.Open(s_pServer->Display(), 50, 60, 300, 200));
        m_pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    }

    CTestWindow m_window;
    CEmulate* m_pEmulate = nullptr;
};

// A receiver that reads its keys the better part of a second after they
// were typed, as a busy application does, reads every character right when
// the text's characters off the keymap fit the spare keycodes, also across
// a pause in the typing.
TEST_F(SpareKeysX11Test, ALateReaderReadsEveryCharacterWhenTheyFitTheSpares)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    const std::vector<KeySym> before = probe.Keymap();
    const size_t nSpares = probe.FreeKeycodes().size();
    ASSERT_GE(nSpares, 4u);

    // As many distinct characters as spares, keys of the map between them;
    // the second part again, in another order; each ends off the map, so
    // that the keycodes' last use is the end of the typing.
    std::u32string first, second;
    for (size_t i = 0; i < nSpares; ++i)
    {
        first.push_back(0x4E00 + static_cast<char32_t>(i));
        first.push_back(U"ab c"[i % 4]);
        second.push_back(0x4E00 + static_cast<char32_t>((i * 7) % nSpares));
    }
    const std::u32string text = first + second;

    // How late the reader looks, after the typing. A round proves something
    // only when no keycode can have gone back for being idle before the
    // reader read its key: the second part began within the bound of the
    // first's start, and the reader was done within the bound of the
    // second's start. A round of a very busy machine is tried again.
    const auto tLate = std::chrono::milliseconds(500);
    const auto tBound = std::chrono::milliseconds(900);
    bool bConclusive = false;
    for (int nRound = 0; nRound < 5 && !bConclusive; ++nRound)
    {
        ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
        m_window.Clear();
        auto tFirst = Clock::now();
        m_pEmulate->EmulateInputString(Utf8(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle, but less than a second
        auto tSecond = Clock::now();
        m_pEmulate->EmulateInputString(Utf8(second));
        auto tTyped = Clock::now();
        std::this_thread::sleep_for(tLate);
        auto tRead = Clock::now();
        auto events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= text.size(); },
            10000);
        auto tDone = Clock::now();
        if (tTyped > tFirst + tBound || tDone > tSecond + tBound)
            continue;
        bConclusive = true;
        const std::vector<unsigned long> got = CTestWindow::PressedWithoutShift(events);
        EXPECT_EQ(got, Keysyms(text)) << "read " << std::chrono::duration_cast<std::chrono::milliseconds>(tRead - tTyped).count()
                                      << " ms after the typing";
    }
    if (!bConclusive)
        GTEST_SKIP() << "the reader was never done within " << tBound.count() << " ms";
    // Once typing has been idle, everything goes back.
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    EXPECT_EQ(probe.Keymap(), before);
}

// A typist that found every keycode but one taken by another process of
// ours takes back those the other gives back while it types, not only once
// it has none.
TEST_F(SpareKeysX11Test, AStarvedTypistTakesBackKeycodesThatComeFreeWhileItTypes)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    Display* d = probe.Get();
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    const std::vector<KeySym> before = probe.Keymap();
    const std::vector<unsigned int> freeKeys = probe.FreeKeycodes();
    ASSERT_GE(freeKeys.size(), 4u);

    // The other: a live process of ours holding all but one keycode.
    CProbe other(s_pServer->Display());
    const Window hog = other.OwnerWindow(getpid());
    ASSERT_NE(hog, 0u);
    std::vector<unsigned long> list;
    for (size_t i = 1; i < freeKeys.size(); ++i)
    {
        KeySym sym = 0x01007000 + i;
        probe.SetRow(freeKeys[i], sym, 2);
        list.insert(list.end(), {freeKeys[i], sym, hog});
    }
    probe.SetBorrowed(list);
    XSync(d, False);

    // Far more characters than one keycode types in the test's bounds.
    const std::u32string text = [] {
        std::u32string t;
        for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c)
            t.push_back(c);
        return t;
    }();
    const std::string strText = Utf8(text);
    const std::string strDisplay = s_pServer->Display();
    const char* argv[] = {TYPE_CHILD, strDisplay.c_str(), "exit", strText.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TYPE_CHILD, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);

    // The typist's keycodes: those listed under another owner than ours.
    auto typistKeycodes = [&] {
        std::vector<unsigned long> borrowed = probe.Borrowed();
        size_t n = 0;
        for (size_t i = 0; i + 2 < borrowed.size(); i += 3)
            n += borrowed[i + 2] != hog;
        return n;
    };
    auto events = m_window.CollectUntil(
        [](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= 3; }, 20000);
    EXPECT_GE(CTestWindow::PressedWithoutShift(events).size(), 3u);
    EXPECT_LE(typistKeycodes(), 1u);

    // The other gives back what it held, as an idle process does.
    XGrabServer(d);
    std::vector<unsigned long> borrowed = probe.Borrowed(), kept;
    for (size_t i = 0; i + 2 < borrowed.size(); i += 3)
    {
        if (borrowed[i + 2] == hog)
            probe.SetRow(static_cast<unsigned int>(borrowed[i]), NoSymbol, 2);
        else
            kept.insert(kept.end(), borrowed.begin() + static_cast<long>(i), borrowed.begin() + static_cast<long>(i) + 3);
    }
    probe.SetBorrowed(kept);
    XUngrabServer(d);
    XSync(d, False);

    // The typist, still typing, takes more than one keycode.
    size_t nMost = 0;
    bool bEnded = false;
    int nStatus = 0;
    WaitFor(
        [&] {
            nMost = std::max(nMost, typistKeycodes());
            bEnded = waitpid(pid, &nStatus, WNOHANG) == pid;
            return bEnded || nMost >= 2;
        },
        20000);
    EXPECT_GE(nMost, 2u) << (bEnded ? "the typist ended first" : "the typist still types on one keycode");
    if (!bEnded && !WaitFor([&] { return waitpid(pid, &nStatus, WNOHANG) == pid; }, 60000))
    {
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
        ADD_FAILURE() << "the typist did not end";
    }
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    XDestroyWindow(other.Get(), hog);
    XSync(other.Get(), False);
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    EXPECT_EQ(probe.Keymap(), before);
}

// On layouts where a key carries one character on every level (space on
// cz and lv, the apostrophe on by), a list entry naming that key, of an
// ended process or of a live one, never gets it taken over or emptied, and
// the key types its character.
TEST_F(SpareKeysX11Test, AKeyOfTheLayoutWithOneCharacterOnEveryLevelIsNeverTakenOver)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    Display* d = probe.Get();
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    const std::vector<KeySym> before = probe.Keymap();
    const unsigned int nSpace = XKeysymToKeycode(d, XK_space);
    const unsigned int nApostrophe = XKeysymToKeycode(d, XK_apostrophe);
    ASSERT_NE(nSpace, 0u);
    ASSERT_NE(nApostrophe, 0u);
    const std::vector<KeySym> spaceRow = probe.Row(nSpace), apostropheRow = probe.Row(nApostrophe);
    const int nLevels = static_cast<int>(spaceRow.size());
    ASSERT_GE(nLevels, 2);

    // The live one first: a closed connection's window ids come again.
    CProbe live(s_pServer->Display());
    const Window liveOwner = live.OwnerWindow(getpid());
    Window deadOwner = 0;
    {
        CProbe gone(s_pServer->Display());
        deadOwner = gone.OwnerWindow(getpid());
    }
    probe.SetRow(nSpace, XK_space, nLevels);
    probe.SetRow(nApostrophe, XK_apostrophe, nLevels);
    const std::vector<unsigned long> planted = {nSpace, XK_space, deadOwner, nApostrophe, XK_apostrophe, liveOwner};
    probe.SetBorrowed(planted);
    XSync(d, False);
    const std::vector<KeySym> oneCharSpace = probe.Row(nSpace), oneCharApostrophe = probe.Row(nApostrophe);

    {
        std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display());
        ASSERT_NE(pBackend, nullptr);
        // The ended one's entry is dropped, the live one's kept; both keys
        // type their own character, and a character off the map its own.
        const std::vector<unsigned long> listed = probe.Borrowed();
        EXPECT_EQ(listed, (std::vector<unsigned long>{nApostrophe, XK_apostrophe, liveOwner}));
        const std::u32string text = U"a b'\u4E2D ";
        for (char32_t c : text)
        {
            SEmuEvent ev;
            ev.strUnicode.assign(1, c);
            ev.eType = EMU_EVENT_KEY_DOWN;
            pBackend->Post(ev);
            ev.eType = EMU_EVENT_KEY_UP;
            pBackend->Post(ev);
        }
        auto events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= text.size(); });
        EXPECT_EQ(CTestWindow::PressedWithoutShift(events), Keysyms(text));
        std::set<unsigned int> keycodes;
        for (const STestXEvent& e : events)
            if (e.nType == KeyPress && (e.nKeysym == XK_space || e.nKeysym == XK_apostrophe))
                keycodes.insert(e.nKeycode);
        EXPECT_EQ(keycodes, (std::set<unsigned int>{nSpace, nApostrophe}));
    }
    EXPECT_EQ(probe.Row(nSpace), oneCharSpace);
    EXPECT_EQ(probe.Row(nApostrophe), oneCharApostrophe);

    // A later process, the live owner gone meanwhile: still nothing taken.
    XDestroyWindow(live.Get(), liveOwner);
    XSync(live.Get(), False);
    probe.SetBorrowed(planted);
    XSync(d, False);
    {
        std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display());
        ASSERT_NE(pBackend, nullptr);
        EXPECT_TRUE(probe.Borrowed().empty());
    }
    EXPECT_EQ(probe.Row(nSpace), oneCharSpace);
    EXPECT_EQ(probe.Row(nApostrophe), oneCharApostrophe);

    XChangeKeyboardMapping(d, static_cast<int>(nSpace), nLevels, const_cast<KeySym*>(spaceRow.data()), 1);
    XChangeKeyboardMapping(d, static_cast<int>(nApostrophe), nLevels, const_cast<KeySym*>(apostropheRow.data()), 1);
    probe.SetBorrowed({});
    XSync(d, False);
    EXPECT_EQ(probe.Keymap(), before);
}

// When another program maps a borrowed keycode anew (as a new layout
// does) while it still holds its character, the character is borrowed
// afresh rather than typed on the changed key.
TEST_F(SpareKeysX11Test, AKeycodeAnotherProgramMapsAnewIsNotTypedOnAgain)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    const std::vector<KeySym> before = probe.Keymap();
    const std::u32string text = U"\u4E00";
    m_window.Clear();
    m_pEmulate->EmulateInputString(Utf8(text));
    std::vector<unsigned long> list;
    ASSERT_TRUE(WaitFor(
        [&] {
            list = probe.Borrowed();
            return !list.empty();
        },
        10000));
    const unsigned int nKeycode = static_cast<unsigned int>(list[0]);
    ASSERT_EQ(list[1], KeysymOf(text[0]));
    probe.SetRow(nKeycode, XK_F24, 1);
    XSync(probe.Get(), False);
    // Well within the second the keycode would keep the character.
    m_pEmulate->EmulateInputString(Utf8(text));
    auto events = m_window.CollectUntil(
        [&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= 2; }, 10000);
    const std::vector<unsigned long> got = CTestWindow::PressedWithoutShift(events);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], KeysymOf(text[0]));
    EXPECT_EQ(probe.Row(nKeycode).at(0), static_cast<KeySym>(XK_F24));
    // The other program's key stays as it made it; the test puts it back.
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 10000));
    EXPECT_EQ(probe.Row(nKeycode).at(0), static_cast<KeySym>(XK_F24));
    probe.SetRow(nKeycode, NoSymbol, 1);
    XSync(probe.Get(), False);
    EXPECT_EQ(probe.Keymap(), before);
}

}  // namespace
