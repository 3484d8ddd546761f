// Input synthesis and alert windows through XTest, under an Xvfb of the
// test's own.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"
#include "Emulate.h"
#include "Logger.h"
#include "MacKeyMap.h"
#include "Utf8.h"
#include "BorrowedList.h"
#include "XTestBackend.h"
#include "XTestSuite.h"

extern char** environ;

namespace {

bool IsModifier(unsigned long sym)
{
    return sym == XK_Shift_L || sym == XK_Shift_R;
}

std::vector<unsigned long> PressedWithoutShift(const std::vector<STestXEvent>& events)
{
    std::vector<unsigned long> out;
    for (unsigned long sym : CTestWindow::Pressed(events))
        if (!IsModifier(sym))
            out.push_back(sym);
    return out;
}

// Waits for a condition, up to a bound; true when it held.
bool WaitFor(const std::function<bool()>& cond, int nTimeoutMs = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A connection of the test's own to look at the server's state.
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
    Display* Get() const { return m_pDisplay; }

    // Every keycode's keysyms, as the core protocol shows them.
    std::vector<KeySym> Keymap() const
    {
        int nMin = 0, nMax = 0, nPer = 0;
        XDisplayKeycodes(m_pDisplay, &nMin, &nMax);
        KeySym* pSyms = XGetKeyboardMapping(m_pDisplay, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPer);
        std::vector<KeySym> out(pSyms, pSyms + (nMax - nMin + 1) * nPer);
        XFree(pSyms);
        return out;
    }

    // The keycode's keysyms in the core map, trailing NoSymbols dropped.
    std::vector<KeySym> Row(unsigned int nKeycode) const
    {
        int nPer = 0;
        KeySym* pSyms = XGetKeyboardMapping(m_pDisplay, static_cast<KeyCode>(nKeycode), 1, &nPer);
        std::vector<KeySym> out(pSyms, pSyms + (pSyms ? nPer : 0));
        if (pSyms)
            XFree(pSyms);
        while (!out.empty() && out.back() == NoSymbol)
            out.pop_back();
        return out;
    }

    KeySym Sym(unsigned int nKeycode) const
    {
        int nPer = 0;
        KeySym* pSyms = XGetKeyboardMapping(m_pDisplay, static_cast<KeyCode>(nKeycode), 1, &nPer);
        KeySym sym = pSyms ? pSyms[0] : NoSymbol;
        if (pSyms)
            XFree(pSyms);
        return sym;
    }

    // Keycodes with no keysym at all.
    std::vector<unsigned int> FreeKeycodes() const
    {
        int nMin = 0, nMax = 0, nPer = 0;
        XDisplayKeycodes(m_pDisplay, &nMin, &nMax);
        KeySym* pSyms = XGetKeyboardMapping(m_pDisplay, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPer);
        std::vector<unsigned int> out;
        for (int kc = nMin; kc <= nMax; ++kc)
        {
            bool bEmpty = true;
            for (int k = 0; k < nPer; ++k)
                bEmpty = bEmpty && pSyms[(kc - nMin) * nPer + k] == NoSymbol;
            if (bEmpty)
                out.push_back(static_cast<unsigned int>(kc));
        }
        XFree(pSyms);
        return out;
    }

    // The root window's list of borrowed keycodes: (keycode, keysym, owner).
    std::vector<unsigned long> Borrowed() const
    {
        Atom atom = XInternAtom(m_pDisplay, CBorrowedList::PROPERTY, False);
        Atom type = None;
        int nFormat = 0;
        unsigned long nItems = 0, nAfter = 0;
        unsigned char* pData = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), atom, 0, 4096, False, XA_CARDINAL,
                               &type, &nFormat, &nItems, &nAfter, &pData) == Success &&
            pData && nFormat == 32)
        {
            const unsigned long* p = reinterpret_cast<const unsigned long*>(pData);
            out.assign(p, p + nItems);
        }
        if (pData)
            XFree(pData);
        return out;
    }

    bool AnyKeyDown() const
    {
        char keys[32];
        XQueryKeymap(m_pDisplay, keys);
        for (char k : keys)
            if (k)
                return true;
        return false;
    }

    unsigned int ButtonMask() const
    {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int nMask = 0;
        XQueryPointer(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &child, &rx, &ry, &wx, &wy, &nMask);
        return nMask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }

private:
    Display* m_pDisplay;
};

std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

std::u32string Ideographs(char32_t first, size_t n)
{
    std::u32string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(first + static_cast<char32_t>(i));
    return text;
}

// Where two key sequences part, for a readable failure; empty when equal.
// A key marked in any may stand for whichever is expected.
std::string FirstDifference(const std::vector<unsigned long>& got, const std::vector<unsigned long>& expected,
                            const std::vector<bool>& any = {})
{
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
    {
        if (i < got.size() && i < expected.size() && (got[i] == expected[i] || (i < any.size() && any[i])))
            continue;
        char szText[160];
        // A cut message still says where the sequences part.
        (void)std::snprintf(szText, sizeof(szText), "at %zu of %zu/%zu: got 0x%lx, expected 0x%lx", i, got.size(),
                            expected.size(), i < got.size() ? got[i] : 0UL, i < expected.size() ? expected[i] : 0UL);
        return szText;
    }
    return std::string();
}

unsigned long KeysymOf(char32_t c)
{
    return ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) ? c : (0x01000000UL | c);
}

// Rounds of the tests that repeat: RV_TEST_ROUNDS, or the default.
size_t Rounds(size_t nDefault)
{
    const char* psz = std::getenv("RV_TEST_ROUNDS");
    size_t n = psz ? static_cast<size_t>(std::strtoul(psz, nullptr, 10)) : 0;
    return n ? n : nDefault;
}

pid_t Spawn(const std::vector<std::string>& args, char** env = environ, int nStdout = -1)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nStdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, nStdout, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's exit status, or -1 when it did not end within the bound (it
// is killed then).
int WaitChild(pid_t pid, int nTimeoutMs)
{
    int nStatus = 0;
    if (WaitFor([&] { return waitpid(pid, &nStatus, WNOHANG) == pid; }, nTimeoutMs))
        return nStatus;
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    return -1;
}

// The keysyms pressed, without Shift, and for each whether the window read
// it only after its keycode was mapped anew (when it marks them).
void PressedAndLate(const std::vector<STestXEvent>& events, std::vector<unsigned long>& got, std::vector<bool>& late)
{
    got.clear();
    late.clear();
    for (const STestXEvent& e : events)
    {
        if (e.nType != KeyPress || IsModifier(e.nKeysym))
            continue;
        got.push_back(e.nKeysym);
        late.push_back(e.bLate);
    }
}

// Whether got is the keysyms of the two texts interleaved, each in order.
bool IsInterleaving(const std::vector<unsigned long>& got, const std::u32string& a, const std::u32string& b,
                    const std::vector<bool>& any = {})
{
    if (got.size() != a.size() + b.size())
        return false;
    // A key marked in any may stand for whichever character is due.
    auto matches = [&](char32_t c, size_t n) { return (n < any.size() && any[n]) || KeysymOf(c) == got[n]; };
    // reach[j] in row i: a's first i and b's first j make got's first i + j.
    std::vector<char> reach(b.size() + 1, 0);
    for (size_t i = 0; i <= a.size(); ++i)
    {
        for (size_t j = 0; j <= b.size(); ++j)
        {
            if (i == 0 && j == 0)
            {
                reach[0] = 1;
                continue;
            }
            bool bFromA = i > 0 && reach[j] && matches(a[i - 1], i + j - 1);
            bool bFromB = j > 0 && reach[j - 1] && matches(b[j - 1], i + j - 1);
            reach[j] = bFromA || bFromB;
        }
    }
    return reach[b.size()] != 0;
}

std::u32string Repeated(const std::u32string& text, size_t nTimes)
{
    std::u32string out;
    for (size_t i = 0; i < nTimes; ++i)
        out += text;
    return out;
}

class EmulateX11Test : public CXTestSuite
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

TEST_F(EmulateX11Test, VirtualKeysArriveAsTheirKeys)
{
    m_pEmulate->EmulateKey(0, 0);    // a
    m_pEmulate->EmulateKey(0, 36);   // Return
    m_pEmulate->EmulateKey(1, 56);   // Shift down
    m_pEmulate->EmulateKey(0, 18);   // the 1 key, under Shift
    m_pEmulate->EmulateKey(2, 56);   // Shift up
    m_pEmulate->EmulateKey(0, 126);  // Up arrow
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, KeyRelease) >= 5;
    });
    EXPECT_EQ(CTestWindow::Pressed(events),
              (std::vector<unsigned long>{XK_a, XK_Return, XK_Shift_L, XK_exclam, XK_Up}));
    EXPECT_EQ(CTestWindow::Count(events, KeyRelease), 5u);
}

TEST_F(EmulateX11Test, TextArrivesIncludingCharactersOffTheMap)
{
    // Receivers translate keys as they read them: read while it types.
    auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString("Hi \xC3\xA9\xE2\x82\xAC!\n"); });
    const std::vector<unsigned long> expected = {XK_H, XK_i, XK_space, XK_eacute, 0x010020AC, XK_exclam, XK_Return};
    auto events = m_window.CollectUntil([&](const std::vector<STestXEvent>& e) {
        return PressedWithoutShift(e).size() >= expected.size();
    });
    typing.wait();
    EXPECT_EQ(PressedWithoutShift(events), expected);

    // The borrowed keycodes are given back once the keys have arrived.
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    EXPECT_EQ(XKeysymToKeycode(probe.Get(), XK_eacute), 0);
    EXPECT_EQ(XKeysymToKeycode(probe.Get(), 0x010020AC), 0);
}

TEST_F(EmulateX11Test, ManyCharactersOffTheMapArriveInOrder)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();

    // More distinct characters than there are free keycodes, some coming
    // back while still mapped and after, keys of the map between them.
    std::u32string text = Ideographs(0x4E00, 120);
    text += U"ab\u4E00\u4E01 C\u00E9\u4E00";
    text += Ideographs(0x4E00 + 100, 60);
    text += U"\u00FFz\u20AC";
    // Receivers translate keys as they read them, and a keycode is mapped
    // anew once its hold is over: typed in pieces whose characters off the
    // map fit the spares, each once the one before was read, a reader that
    // a busy machine holds up still reads every character.
    const size_t nSpares = probe.FreeKeycodes().size();
    ASSERT_GT(nSpares, 0u);
    std::vector<std::u32string> pieces(1);
    std::vector<char32_t> offTheMap;
    for (char32_t c : text)
    {
        bool bOff = XKeysymToKeycode(probe.Get(), KeysymOf(c)) == 0;
        if (bOff && std::find(offTheMap.begin(), offTheMap.end(), c) == offTheMap.end())
        {
            if (offTheMap.size() == nSpares)
            {
                pieces.emplace_back();
                offTheMap.clear();
            }
            offTheMap.push_back(c);
        }
        pieces.back().push_back(c);
    }
    size_t nTyped = 0;
    std::vector<STestXEvent> events;
    for (const std::u32string& piece : pieces)
    {
        nTyped += piece.size();
        auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8(piece)); });
        events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) { return PressedWithoutShift(e).size() >= nTyped; }, 30000);
        typing.wait();
    }
    std::vector<unsigned long> expected;
    for (char32_t c : text)
        expected.push_back(KeysymOf(c));
    EXPECT_EQ(FirstDifference(PressedWithoutShift(events), expected), "");

    // Every borrowed keycode goes back after its hold.
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    EXPECT_EQ(probe.Keymap(), before);
}

// ReleaseAll lets go of every key and button the backend holds, gives back
// what it borrowed, and closes the backend.
TEST_F(EmulateX11Test, ReleaseAllLetsGoOfHeldKeysAndButtonsAndCloses)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();
    ASSERT_FALSE(probe.AnyKeyDown());

    std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display());
    ASSERT_NE(pBackend, nullptr);
    auto post = [&](EMU_EVENT_TYPE eType, uint16_t nKeyCode) {
        SEmuEvent ev;
        ev.eType = eType;
        ev.nKeyCode = nKeyCode;
        ev.location = SEmuPoint{100, 100};
        pBackend->Post(ev);
    };
    post(EMU_EVENT_MOUSE_MOVED, 0);
    post(EMU_EVENT_KEY_DOWN, 0);   // a
    post(EMU_EVENT_KEY_DOWN, 56);  // Shift
    post(EMU_EVENT_KEY_DOWN, 72);  // volume up: on few maps, so on a borrowed keycode
    post(EMU_EVENT_KEY_DOWN, 0);   // a again: still one key down
    post(EMU_EVENT_LEFT_MOUSE_DOWN, 0);
    post(EMU_EVENT_RIGHT_MOUSE_DOWN, 0);
    pBackend->GetLocation();  // a round trip: the server has it all
    EXPECT_TRUE(probe.AnyKeyDown());
    EXPECT_EQ(probe.ButtonMask(), static_cast<unsigned int>(Button1Mask | Button3Mask));

    pBackend->ReleaseAll();
    EXPECT_FALSE(probe.AnyKeyDown());
    EXPECT_EQ(probe.ButtonMask(), 0u);
    EXPECT_EQ(probe.Keymap(), before);
    EXPECT_TRUE(probe.Borrowed().empty());

    // Closed: what comes after is dropped.
    m_window.Clear();
    post(EMU_EVENT_KEY_DOWN, 11);  // b
    pBackend->GetLocation();
    EXPECT_FALSE(probe.AnyKeyDown());
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) { return !e.empty(); }, 300);
    EXPECT_EQ(CTestWindow::Count(events, KeyPress), 0u);
}

// Twenty processes type and end one after another, some killed before
// they could give anything back: every character arrives, in order, and
// the keymap ends as it began. Each types more characters off the map than
// there are spare keycodes and ends, so its keycodes are mapped anew within
// the reader bound: a key the test reads only after its keycode was mapped
// anew may read as another character or none, any other must read right.
TEST_F(EmulateX11Test, ShortLivedProcessesLeaveTheKeymapAsTheyFoundIt)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();
    m_window.MarkLateKeys(true);

    const size_t nProcesses = 21;
    const char* const modes[] = {"kill", "exit", "shutdown"};
    std::vector<std::u32string> texts;
    std::vector<unsigned long> expected;
    for (size_t i = 0; i < nProcesses; ++i)
    {
        // Each its own characters, some shared with the one before.
        std::u32string text = Ideographs(0x5000 + static_cast<char32_t>(i * 20), 25);
        text += U"x";
        texts.push_back(text);
        for (char32_t c : text)
            expected.push_back(KeysymOf(c));
    }

    std::vector<int> statuses(nProcesses, -1);
    std::thread runner([&] {
        for (size_t i = 0; i < nProcesses; ++i)
        {
            std::string strText = Utf8(texts[i]);
            std::string strDisplay = s_pServer->Display();
            const char* argv[] = {TYPE_CHILD, strDisplay.c_str(), modes[i % 3], strText.c_str(), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, TYPE_CHILD, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
                return;
            int nStatus = 0;
            bool bEnded = WaitFor([&] { return waitpid(pid, &nStatus, WNOHANG) == pid; }, 30000);
            if (!bEnded)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &nStatus, 0);
                return;
            }
            statuses[i] = nStatus;
        }
    });
    auto events = m_window.CollectUntil(
        [&](const std::vector<STestXEvent>& e) { return PressedWithoutShift(e).size() >= expected.size(); },
        90000);
    runner.join();

    for (size_t i = 0; i < nProcesses; ++i)
    {
        if (i % 3 == 0)
            EXPECT_TRUE(WIFSIGNALED(statuses[i]) && WTERMSIG(statuses[i]) == SIGKILL) << i;
        else
            EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0) << i << " " << statuses[i];
    }
    std::vector<unsigned long> got;
    std::vector<bool> late;
    PressedAndLate(events, got, late);
    EXPECT_EQ(FirstDifference(got, expected, late), "")
        << std::count(late.begin(), late.end(), true) << " read late";
    EXPECT_EQ(probe.Keymap(), before);
    EXPECT_TRUE(probe.Borrowed().empty());
}

// Two processes of ours type different texts off the keymap at once, each
// more characters than there are free keycodes: both arrive whole and in
// order, and the keymap ends as it began. Sharing the keycodes, each with
// more characters than its share, and ending, they map keycodes anew within
// the reader bound: a key the test reads only after its keycode was mapped
// anew may read as another character or none, any other must read right.
TEST_F(EmulateX11Test, TwoProcessesTypingOffTheMapAtOnceBothArriveWhole)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();
    const size_t nFree = probe.FreeKeycodes().size();
    const std::u32string texts[2] = {Ideographs(0x4E00, nFree + 30), Ideographs(0x6000, nFree + 30)};
    m_window.MarkLateKeys(true);

    for (size_t nRound = 0; nRound < Rounds(2); ++nRound)
    {
        m_window.Clear();
        pid_t pids[2];
        for (int i = 0; i < 2; ++i)
            pids[i] = Spawn({TYPE_CHILD, s_pServer->Display(), "exit", Utf8(texts[i])});
        ASSERT_GT(pids[0], 0);
        ASSERT_GT(pids[1], 0);
        auto events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) {
                return PressedWithoutShift(e).size() >= texts[0].size() + texts[1].size();
            },
            60000);
        for (int i = 0; i < 2; ++i)
        {
            int nStatus = WaitChild(pids[i], 30000);
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nRound << " " << i << " " << nStatus;
        }
        std::vector<unsigned long> got;
        std::vector<bool> late;
        PressedAndLate(events, got, late);
        EXPECT_TRUE(IsInterleaving(got, texts[0], texts[1], late))
            << "round " << nRound << ": " << got.size() << " of " << texts[0].size() + texts[1].size() << ", "
            << std::count(late.begin(), late.end(), true) << " read late";
        EXPECT_EQ(probe.Keymap(), before) << nRound;
        EXPECT_TRUE(probe.Borrowed().empty()) << nRound;
        if (HasFailure())
            break;
    }
}

// Two processes of ours type texts that share characters at once: neither
// types on a keycode the other borrowed, which the other may map anew at
// any moment, so every character of both arrives.
TEST_F(EmulateX11Test, TwoProcessesTypingSharedCharactersBothArriveWhole)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();
    const size_t nFree = probe.FreeKeycodes().size();
    const std::u32string few = Repeated(Ideographs(0x7684, nFree / 3), 5);
    const std::u32string many = Ideographs(0x4E00, nFree + 40);
    const std::u32string later = Ideographs(0x4E00 + static_cast<char32_t>(nFree / 2), nFree + 40);
    struct SCase
    {
        const char* pszWhat;
        std::u32string texts[2];
    } const cases[] = {
        {"one text of a few characters, repeated", {few, few}},
        {"one text of more characters than keycodes", {many, many}},
        {"texts that overlap", {many, later}},
    };
    m_window.MarkLateKeys(true);
    // The typists log warnings only, read after they end.
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p)
        env.push_back(*p);
    env.push_back("LOG_LEVEL=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    for (const SCase& c : cases)
    {
        for (size_t nRound = 0; nRound < Rounds(2); ++nRound)
        {
            m_window.Clear();
            pid_t pids[2];
            FILE* logs[2];
            for (int i = 0; i < 2; ++i)
            {
                int fds[2];
                ASSERT_EQ(pipe(fds), 0);
                pids[i] = Spawn({TYPE_CHILD, s_pServer->Display(), "linger", Utf8(c.texts[i])}, envp.data(), fds[1]);
                close(fds[1]);
                logs[i] = fdopen(fds[0], "r");
                ASSERT_NE(logs[i], nullptr);
            }
            ASSERT_GT(pids[0], 0);
            ASSERT_GT(pids[1], 0);
            const size_t nAll = c.texts[0].size() + c.texts[1].size();
            auto events = m_window.CollectUntil(
                [&](const std::vector<STestXEvent>& e) { return PressedWithoutShift(e).size() >= nAll; }, 60000);
            // Every character arrives, or its typist said at WARN which not.
            // The typists outlive their keycodes' idle bound: a program's
            // end gives them back sooner, unwarned, which is not tested here.
            // A key this test read only after its keycode was mapped anew
            // may read as another character when a typist warned that it
            // mapped keycodes anew within the reader bound; any other key
            // must read right.
            std::map<unsigned long, long> missing;
            bool bEarlyRemapWarned = false;
            for (int i = 0; i < 2; ++i)
            {
                int nStatus = WaitChild(pids[i], 30000);
                EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << c.pszWhat << " " << nStatus;
                char szLine[512];
                while (std::fgets(szLine, sizeof(szLine), logs[i]))
                {
                    // A warning's text is the line after its head.
                    const char* const pszCannot = "cannot type U+";
                    if (std::strncmp(szLine, pszCannot, std::strlen(pszCannot)) == 0)
                        ++missing[KeysymOf(
                            static_cast<char32_t>(std::strtoul(szLine + std::strlen(pszCannot), nullptr, 16)))];
                    if (std::strstr(szLine, " borrowed keycodes were mapped anew within "))
                        bEarlyRemapWarned = true;
                }
                EXPECT_EQ(std::fclose(logs[i]), 0);
            }
            // Late strays would show as a count past both texts.
            events = m_window.CollectUntil([](const std::vector<STestXEvent>&) { return false; }, 200);
            std::vector<unsigned long> got;
            std::vector<bool> any;
            PressedAndLate(events, got, any);
            for (size_t n = 0; n < any.size(); ++n)
                any[n] = bEarlyRemapWarned && any[n];
            const long nAny = std::count(any.begin(), any.end(), true);
            if (missing.empty())
            {
                EXPECT_TRUE(IsInterleaving(got, c.texts[0], c.texts[1], any))
                    << c.pszWhat << ", round " << nRound << ": " << got.size() << " of " << nAll << ", " << nAny
                    << " read late";
            }
            // Each character as often as written, the keys read late
            // making up the shortfall exactly.
            std::map<unsigned long, long> counts = missing;
            for (size_t n = 0; n < got.size(); ++n)
                counts[got[n]] += any[n] ? 0 : 1;
            for (const std::u32string& text : c.texts)
                for (char32_t ch : text)
                    --counts[KeysymOf(ch)];
            long nShort = 0;
            bool bOver = false;
            for (const std::pair<const unsigned long, long>& n : counts)
            {
                nShort += n.second < 0 ? -n.second : 0;
                bOver = bOver || n.second > 0;
            }
            EXPECT_TRUE(!bOver && nShort == nAny)
                << c.pszWhat << ", round " << nRound << ": " << got.size() << " of " << nAll << ", "
                << missing.size() << " said missing, " << nAny << " read late";
            EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }, 20000)) << c.pszWhat;
            EXPECT_EQ(probe.Keymap(), before) << c.pszWhat;
            if (HasFailure())
                return;
        }
    }
}

// A keycode that another live process of ours lists is its to map anew
// once its own hold is over, whoever typed on it since: a character it
// holds is typed on a keycode of our own instead.
TEST_F(EmulateX11Test, AKeycodeAnotherLiveProcessBorrowedIsNotTypedOn)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    Display* d = probe.Get();
    const std::vector<KeySym> before = probe.Keymap();
    const std::vector<unsigned int> freeKeys = probe.FreeKeycodes();
    ASSERT_FALSE(freeKeys.empty());
    // The other process: a live owner window of ours holding one character.
    char szHost[256] = {0};
    gethostname(szHost, sizeof(szHost) - 1);
    char szNs[64] = {0};
    ASSERT_GT(readlink("/proc/self/ns/pid", szNs, sizeof(szNs) - 1), 0);
    CProbe other(s_pServer->Display());
    Window owner = XCreateSimpleWindow(other.Get(), DefaultRootWindow(other.Get()), 0, 0, 1, 1, 0, 0, 0);
    std::string strMark = std::to_string(getpid()) + "@" + szHost + " " + szNs;
    XChangeProperty(other.Get(), owner, XInternAtom(other.Get(), CBorrowedList::OWNER_PROPERTY, False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(strMark.data()),
                    static_cast<int>(strMark.size()));
    KeySym held[2] = {0x01007684, 0x01007684};
    XChangeKeyboardMapping(d, static_cast<int>(freeKeys[0]), 2, held, 1);
    std::vector<unsigned long> list = {freeKeys[0], held[0], owner};
    Atom atomList = XInternAtom(d, CBorrowedList::PROPERTY, False);
    XChangeProperty(d, DefaultRootWindow(d), atomList, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    XSync(other.Get(), False);
    XSync(d, False);

    // The typist outlives its keycode's idle bound: its end would give the
    // keycode back before a reader held up on a busy machine reads the key.
    pid_t pid = Spawn({TYPE_CHILD, s_pServer->Display(), "linger", "\xE7\x9A\x84"});
    ASSERT_GT(pid, 0);
    auto events = m_window.CollectUntil(
        [](const std::vector<STestXEvent>& e) { return CTestWindow::Count(e, KeyRelease) >= 1; });
    int nStatus = WaitChild(pid, 30000);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    std::vector<STestXEvent> presses;
    for (const STestXEvent& e : events)
        if (e.nType == KeyPress)
            presses.push_back(e);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].nKeysym, held[0]);
    EXPECT_NE(presses[0].nKeycode, freeKeys[0]);
    // The other's key and entry are as it left them.
    EXPECT_EQ(probe.Sym(freeKeys[0]), held[0]);
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed() == list; }));

    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, static_cast<int>(freeKeys[0]), 2, none, 1);
    XDeleteProperty(d, DefaultRootWindow(d), atomList);
    XSync(d, False);
    EXPECT_EQ(probe.Keymap(), before);
}

// A list entry of an ended process that names a key of the keymap (planted,
// or left from another layout) is dropped and the key stays; a keycode an
// ended process of ours left is still taken over.
TEST_F(EmulateX11Test, ListEntriesNamingKeysOfTheKeymapAreDroppedAndTheKeysStay)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    Display* d = probe.Get();
    const std::vector<KeySym> before = probe.Keymap();
    const std::vector<unsigned int> freeKeys = probe.FreeKeycodes();
    ASSERT_FALSE(freeKeys.empty());
    Window deadOwner = 0;
    {
        CProbe gone(s_pServer->Display());
        deadOwner = XCreateSimpleWindow(gone.Get(), DefaultRootWindow(gone.Get()), 0, 0, 1, 1, 0, 0, 0);
        XSync(gone.Get(), False);
    }
    const KeySym keys[] = {XK_Return, XK_Shift_L, XK_space, XK_a, XK_F1};
    std::vector<unsigned long> list;
    for (KeySym sym : keys)
    {
        unsigned int kc = XKeysymToKeycode(d, sym);
        ASSERT_NE(kc, 0u) << sym;
        list.insert(list.end(), {kc, sym, deadOwner});
    }
    // Ours: left in the form we map.
    KeySym ours[2] = {0x01004E2D, 0x01004E2D};
    XChangeKeyboardMapping(d, static_cast<int>(freeKeys[0]), 2, ours, 1);
    list.insert(list.end(), {freeKeys[0], ours[0], deadOwner});
    Atom atomList = XInternAtom(d, CBorrowedList::PROPERTY, False);
    XChangeProperty(d, DefaultRootWindow(d), atomList, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    XSync(d, False);

    std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display());
    ASSERT_NE(pBackend, nullptr);
    const std::vector<unsigned long> listed = probe.Borrowed();
    for (KeySym sym : keys)
    {
        unsigned int kc = XKeysymToKeycode(d, sym);
        EXPECT_EQ(probe.Sym(kc), sym) << sym;
        for (size_t i = 0; i + 2 < listed.size(); i += 3)
            EXPECT_NE(listed[i], kc) << sym;
    }
    // Return and space still type.
    auto post = [&](EMU_EVENT_TYPE eType, uint16_t nKeyCode) {
        SEmuEvent ev;
        ev.eType = eType;
        ev.nKeyCode = nKeyCode;
        pBackend->Post(ev);
    };
    for (uint16_t nKeyCode : {36, 49})
    {
        post(EMU_EVENT_KEY_DOWN, nKeyCode);
        post(EMU_EVENT_KEY_UP, nKeyCode);
    }
    auto events = m_window.CollectUntil(
        [](const std::vector<STestXEvent>& e) { return CTestWindow::Count(e, KeyRelease) >= 2; });
    EXPECT_EQ(CTestWindow::Pressed(events), (std::vector<unsigned long>{XK_Return, XK_space}));
    pBackend.reset();
    // Ours was taken over and given back.
    EXPECT_EQ(probe.Sym(freeKeys[0]), static_cast<KeySym>(NoSymbol));
    EXPECT_TRUE(probe.Borrowed().empty());
    EXPECT_EQ(probe.Keymap(), before);
}

// Text arrives as written with Caps Lock on and Shift held by the script,
// under the XKB rules and the core rules; Shift stays held and the lock on.
TEST_F(EmulateX11Test, TextArrivesAsWrittenUnderCapsLockAndAHeldShift)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    Display* d = probe.Get();
    const unsigned int nShift = XKeysymToKeycode(d, XK_Shift_L);
    auto shiftDown = [&] {
        char keys[32];
        XQueryKeymap(d, keys);
        return (keys[nShift / 8] & (1 << (nShift % 8))) != 0;
    };
    auto lockOn = [&] {
        XkbStateRec state;
        return XkbGetState(d, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
    };
    ASSERT_TRUE(XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask));
    XSync(d, False);
    ASSERT_TRUE(lockOn());
    const std::u32string text = U"aB1!z\u00E9\u00C9\u4E2DQ";
    std::vector<unsigned long> expected;
    for (char32_t c : text)
        expected.push_back(KeysymOf(c));

    struct SCase
    {
        const char* pszWhat;
        bool bHoldShift;
    } const cases[] = {{"Caps Lock", false}, {"Caps Lock and a held Shift", true}};
    for (const SCase& c : cases)
    {
        if (c.bHoldShift)
            m_pEmulate->EmulateKey(1, 56);
        // The core rules: a reader process of its own with XKB off.
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p)
            env.push_back(*p);
        env.push_back("XKB_DISABLE=1");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t reader = Spawn({KEY_READER, s_pServer->Display(), std::to_string(text.size())}, envp.data(), fds[1]);
        close(fds[1]);
        ASSERT_GT(reader, 0);
        FILE* pOut = fdopen(fds[0], "r");
        ASSERT_NE(pOut, nullptr);
        char szLine[64];
        ASSERT_NE(std::fgets(szLine, sizeof(szLine), pOut), nullptr);
        ASSERT_STREQ(szLine, "ready\n");
        auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8(text)); });
        std::vector<unsigned long> core;
        while (std::fgets(szLine, sizeof(szLine), pOut))
            core.push_back(std::strtoul(szLine, nullptr, 16));
        EXPECT_EQ(std::fclose(pOut), 0);
        typing.wait();
        int nStatus = WaitChild(reader, 30000);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        EXPECT_EQ(FirstDifference(core, expected), "") << c.pszWhat << ", core rules";

        // The XKB rules: the test's own window.
        m_window.Focus();
        m_window.Clear();
        typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8(text)); });
        auto events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) { return PressedWithoutShift(e).size() >= text.size(); });
        typing.wait();
        EXPECT_EQ(FirstDifference(PressedWithoutShift(events), expected), "") << c.pszWhat << ", XKB rules";

        CEmuBackend::Current().GetLocation();  // a round trip: the server has it all
        EXPECT_EQ(shiftDown(), c.bHoldShift) << c.pszWhat;
        EXPECT_TRUE(lockOn()) << c.pszWhat;
        if (c.bHoldShift)
            m_pEmulate->EmulateKey(2, 56);
    }
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
    EXPECT_FALSE(lockOn());
    EXPECT_TRUE(WaitFor([&] { return !shiftDown(); }));
}

// Capitals typed on borrowed keycodes read as capitals both by a client
// that follows the XKB rules and by one that follows the core rules.
TEST_F(EmulateX11Test, CapitalsOnBorrowedKeycodesReadRightUnderBothRules)
{
    const std::u32string text = U"\u00C4\u00D6\u00DC\u00C9\u00C5\u00E4\u00F6\u00FC\u00E9\u00E5\u03A9\u0416\u0436";
    std::vector<unsigned long> expected;
    for (char32_t c : text)
        expected.push_back(KeysymOf(c));

    // The core rules: a reader process of its own with XKB off.
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p)
        env.push_back(*p);
    env.push_back("XKB_DISABLE=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t reader = Spawn({KEY_READER, s_pServer->Display(), std::to_string(text.size())}, envp.data(), fds[1]);
    close(fds[1]);
    ASSERT_GT(reader, 0);
    FILE* pOut = fdopen(fds[0], "r");
    ASSERT_NE(pOut, nullptr);
    char szLine[64];
    ASSERT_NE(std::fgets(szLine, sizeof(szLine), pOut), nullptr);
    ASSERT_STREQ(szLine, "ready\n");
    auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8(text)); });
    std::vector<unsigned long> core;
    while (std::fgets(szLine, sizeof(szLine), pOut))
        core.push_back(std::strtoul(szLine, nullptr, 16));
    EXPECT_EQ(std::fclose(pOut), 0);
    typing.wait();
    int nStatus = WaitChild(reader, 30000);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(FirstDifference(core, expected), "") << "core rules";

    // The XKB rules: the test's own window.
    m_window.Focus();
    m_window.Clear();
    typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8(text)); });
    auto events = m_window.CollectUntil(
        [&](const std::vector<STestXEvent>& e) { return PressedWithoutShift(e).size() >= text.size(); });
    typing.wait();
    EXPECT_EQ(FirstDifference(PressedWithoutShift(events), expected), "") << "XKB rules";
}

// A thread that types off the keymap without end does not hold up the end
// of its program, and the keymap ends as it began.
TEST_F(EmulateX11Test, TypingWithoutEndDoesNotHoldUpTheEnd)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    const std::vector<KeySym> before = probe.Keymap();
    pid_t pid = Spawn({TYPE_CHILD, s_pServer->Display(), "forever", Utf8(Ideographs(0x7000, 300))});
    ASSERT_GT(pid, 0);
    int nStatus = WaitChild(pid, 20000);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(probe.Keymap(), before);
    EXPECT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
}

// A new backend takes over what an ended process of ours left mapped, and
// leaves alone what a live one holds or another program changed since.
TEST_F(EmulateX11Test, LeftoversOfEndedProcessesAreTakenOverAndNothingElse)
{
    CProbe probe(s_pServer->Display());
    ASSERT_NE(probe.Get(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe.Borrowed().empty(); }));
    Display* d = probe.Get();
    const std::vector<KeySym> before = probe.Keymap();
    std::vector<unsigned int> freeKeys = probe.FreeKeycodes();
    ASSERT_GE(freeKeys.size(), 6u);

    Atom atomOwner = XInternAtom(d, CBorrowedList::OWNER_PROPERTY, False);
    Atom atomList = XInternAtom(d, CBorrowedList::PROPERTY, False);
    // Owner windows as our processes make them, marked "pid@host pid-namespace".
    char szHost[256] = {0};
    gethostname(szHost, sizeof(szHost) - 1);
    char szNs[64] = {0};
    ASSERT_GT(readlink("/proc/self/ns/pid", szNs, sizeof(szNs) - 1), 0);
    auto ownerWindow = [&](Display* pOn, pid_t pid) {
        Window w = XCreateSimpleWindow(pOn, DefaultRootWindow(pOn), 0, 0, 1, 1, 0, 0, 0);
        std::string strMark = std::to_string(pid) + "@" + szHost + " " + szNs;
        if (pid)
            XChangeProperty(pOn, w, atomOwner, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(strMark.data()), static_cast<int>(strMark.size()));
        XSync(pOn, False);
        return w;
    };
    pid_t nGonePid = fork();
    if (nGonePid == 0)
        _exit(0);
    ASSERT_GT(nGonePid, 0);
    waitpid(nGonePid, nullptr, 0);
    CProbe live(s_pServer->Display());
    Window liveOwner = ownerWindow(live.Get(), getpid());
    Window foreign = ownerWindow(live.Get(), 0);           // alive, but not ours
    Window goneOwner = ownerWindow(live.Get(), nGonePid);  // its process is gone, the window not yet
    Window deadOwner = 0;
    {
        CProbe gone(s_pServer->Display());
        deadOwner = ownerWindow(gone.Get(), getpid());
    }

    struct SCase
    {
        const char* pszWhat;
        unsigned long nListedSym;  // what the list says is mapped
        unsigned long nMappedSym;  // what is mapped
        Window owner;
        bool bTakenOver;
    };
    const SCase cases[] = {
        {"left by an ended process", 0x01004E2D, 0x01004E2D, deadOwner, true},
        {"changed since by another program", 0x01004E2E, 0x01004E2F, deadOwner, false},
        {"held by a live process", 0x01004E30, 0x01004E30, liveOwner, false},
        {"listed by a window that is not ours", 0x01004E31, 0x01004E31, foreign, true},
        {"left by a process gone before its window", 0x01004E32, 0x01004E32, goneOwner, true},
    };
    std::vector<unsigned long> list;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        // The first as an older build left it: one level.
        KeySym syms[2] = {cases[i].nMappedSym, i == 0 ? NoSymbol : cases[i].nMappedSym};
        XChangeKeyboardMapping(d, static_cast<int>(freeKeys[i]), 2, syms, 1);
        list.insert(list.end(), {freeKeys[i], cases[i].nListedSym, cases[i].owner});
    }
    XChangeProperty(d, DefaultRootWindow(d), atomList, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    XSync(d, False);

    std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display());
    ASSERT_NE(pBackend, nullptr);
    // The character left mapped is typed on the keycode it was left on. The
    // key is looked at while held down: once it is up, its hold may end
    // before a busy machine gets to look.
    SEmuEvent ev;
    ev.strUnicode = U"\u4E2D";
    ev.eType = EMU_EVENT_KEY_DOWN;
    pBackend->Post(ev);
    auto events = m_window.CollectUntil(
        [](const std::vector<STestXEvent>& e) { return CTestWindow::Count(e, KeyPress) >= 1; });
    EXPECT_EQ(CTestWindow::Pressed(events), (std::vector<unsigned long>{0x01004E2D}));
    EXPECT_EQ(XKeysymToKeycode(d, 0x01004E2D), freeKeys[0]);
    // Taken over, it has the two levels of our own borrowed keys: the core
    // row holds the keysym in every column, not a lone first one.
    const std::vector<KeySym> row = probe.Row(freeKeys[0]);
    EXPECT_GE(row.size(), 2u);
    EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](KeySym s) { return s == 0x01004E2D; }));
    ev.eType = EMU_EVENT_KEY_UP;
    pBackend->Post(ev);
    pBackend.reset();

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(probe.Sym(freeKeys[i]), cases[i].bTakenOver ? NoSymbol : cases[i].nMappedSym) << cases[i].pszWhat;
    EXPECT_EQ(probe.Borrowed(), (std::vector<unsigned long>{freeKeys[2], 0x01004E30, liveOwner}));

    // Leave the server as it was.
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (size_t i = 0; i < 3; ++i)
        XChangeKeyboardMapping(d, static_cast<int>(freeKeys[i]), 2, none, 1);
    XDeleteProperty(d, DefaultRootWindow(d), atomList);
    XSync(d, False);
    EXPECT_EQ(probe.Keymap(), before);
}

TEST_F(EmulateX11Test, ACharacterThatCannotBeTypedIsAWarning)
{
    std::unique_ptr<CXTestBackend> pBackend = CXTestBackend::Open(s_pServer->Display(), 0);
    ASSERT_NE(pBackend, nullptr);
    ASSERT_EQ(pBackend->SpareCount(), 0u);
    VoveDer::CLogger::GetInstance().SetLogLevel(VoveDer::CLogger::LOG_LEVEL_WARN);
    testing::internal::CaptureStdout();
    SEmuEvent ev;
    ev.strUnicode = U"\u4E2D";
    ev.eType = EMU_EVENT_KEY_DOWN;
    pBackend->Post(ev);
    ev.eType = EMU_EVENT_KEY_UP;
    pBackend->Post(ev);
    std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(strLog.find("[WARN]"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("U+4E2D \"\xE4\xB8\xAD\""), std::string::npos) << strLog;
}

TEST_F(EmulateX11Test, ClicksLandWhereThePointerIs)
{
    m_pEmulate->EmulateMouseMove(120, 160);
    SEmuPoint pos = CEmuBackend::Current().GetLocation();
    EXPECT_EQ(pos.x, 120);
    EXPECT_EQ(pos.y, 160);

    m_pEmulate->EmulateMouseClick(3);
    m_pEmulate->EmulateMouseMoveRelative(10, -5);
    m_pEmulate->EmulateMouseClick(4);
    m_pEmulate->EmulateMouseClick(5);
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, ButtonRelease) >= 3;
    });
    std::vector<STestXEvent> presses;
    for (const STestXEvent& e : events)
        if (e.nType == ButtonPress)
            presses.push_back(e);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].nButton, 1u);
    EXPECT_EQ(presses[0].x, 70);
    EXPECT_EQ(presses[0].y, 100);
    EXPECT_EQ(presses[1].nButton, 3u);
    EXPECT_EQ(presses[1].x, 80);
    EXPECT_EQ(presses[1].y, 95);
    EXPECT_EQ(presses[2].nButton, 2u);
}

TEST_F(EmulateX11Test, KeysOffTheMapUseASpareKeycodeWhileHeld)
{
    // Volume keys and F20 are on few server maps; whichever is missing
    // still arrives as its keysym.
    auto typing = std::async(std::launch::async, [&] {
        m_pEmulate->EmulateKey(1, 90);  // F20 down
        m_pEmulate->EmulateKey(2, 90);
        m_pEmulate->EmulateKey(0, 72);  // volume up
        m_pEmulate->EmulateKey(0, 63);  // fn
    });
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, KeyRelease) >= 3;
    });
    typing.wait();
    EXPECT_EQ(CTestWindow::Pressed(events),
              (std::vector<unsigned long>{XK_F20, MacKeyCodeToKeysym(72), MacKeyCodeToKeysym(63)}));
}

TEST(MacKeyMapTest, EveryCodeOfAKeyNameHasAKeysym)
{
    // The 112 codes that script key names give.
    // clang-format off
    const unsigned short codes[] = {
        0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,  13,  14,  15,  16,  17,  18,  19,
        20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,
        39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  53,  55,  56,  57,  58,  59,
        60,  61,  62,  63,  64,  65,  67,  69,  71,  72,  73,  74,  75,  76,  78,  79,  80,  81,  82,
        83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  96,  97,  98,  99,  100, 101, 103, 105, 106,
        107, 109, 111, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    };
    // clang-format on
    ASSERT_EQ(sizeof(codes) / sizeof(codes[0]), 112u);
    for (unsigned short code : codes)
        EXPECT_NE(MacKeyCodeToKeysym(code), 0u) << code;
    EXPECT_EQ(MacKeyCodeToKeysym(127), 0u);
    EXPECT_EQ(MacKeyCodeToKeysym(65535), 0u);
}

TEST_F(EmulateX11Test, AlertWindowBlocksUntilDismissed)
{
    auto done = std::async(std::launch::async, [] { CEmuBackend::Current().ShowAlert("Ravlin", "line one\nline two"); });
    Display* pDisplay = XOpenDisplay(s_pServer->Display().c_str());
    ASSERT_NE(pDisplay, nullptr);
    bool bFound = false;
    Window alert = 0;
    for (int i = 0; i < 250 && !bFound; ++i)
    {
        Window root = DefaultRootWindow(pDisplay), parent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        XQueryTree(pDisplay, root, &root, &parent, &pChildren, &n);
        for (unsigned int k = 0; k < n && !bFound; ++k)
        {
            char* pName = nullptr;
            XWindowAttributes attrs;
            if (XFetchName(pDisplay, pChildren[k], &pName) && pName)
            {
                bFound = std::string(pName) == "Ravlin" && XGetWindowAttributes(pDisplay, pChildren[k], &attrs) &&
                         attrs.map_state == IsViewable;
                if (bFound)
                    alert = pChildren[k];
                XFree(pName);
            }
        }
        if (pChildren)
            XFree(pChildren);
        if (!bFound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The alert takes the focus once it is mapped; Return then dismisses it.
    bool bFocused = false;
    for (int i = 0; i < 250 && bFound && !bFocused; ++i)
    {
        Window focus = 0;
        int nRevert = 0;
        XGetInputFocus(pDisplay, &focus, &nRevert);
        bFocused = focus == alert;
        if (!bFocused)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(pDisplay);
    ASSERT_TRUE(bFound);
    ASSERT_TRUE(bFocused);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    m_pEmulate->EmulateKey(0, 36);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
