// A compiled script's keys, text and click reach a window of an Xvfb that
// the test starts itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "Compiler.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Logger.h"
#include "Macro.h"
#include "RunObserver.h"
#include "Utf8.h"

// X11 headers last: their macros clash with the protocol-buffer headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "BorrowedList.h"
#include "XTestSuite.h"

extern char** environ;

namespace {

class RuntimeX11Test : public CXTestSuite
{
};

TEST_F(RuntimeX11Test, ScriptInputReachesAWindow)
{
    ASSERT_NE(s_pServer, nullptr);
    CXvfbServer& server = *s_pServer;
    CTestWindow window;
    ASSERT_TRUE(window.Open(server.Display(), 50, 60, 300, 200));

    char szDir[] = "/tmp/rvx11.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    g_strLocalPath = std::string(szDir) + "/";
    auto pText = std::make_shared<VelmarLua::CMacroText>();
    pText->m_strScript = "KeyPress \"a\", 1\nSayString \"Hi!\"\nMoveTo 120, 160\nLeftClick 1\n";
    pText->set_repeat_type(0);
    pText->set_repeat_time(1);
    VelmarLua::CCompiler compiler;
    compiler.SetMacroText(pText);
    compiler.SetDebugMode(0);
    const uint64_t key = 0x5EED5EED12345678ull;
    ASSERT_EQ(compiler.Compile(key), 0);
    std::error_code ec;
    std::filesystem::remove_all(szDir, ec);

    CRunObserver& observer = CRunObserver::Instance();
    std::string runKey = UniqueKey("x11");
    ASSERT_NE(VelmarLua::CExecutorMgr::RunMacro(runKey, compiler.GetMacroCode(), key), 0u);
    ASSERT_TRUE(observer.WaitStopped(runKey));

    auto events = window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, ButtonRelease) >= 1;
    });
    std::vector<unsigned long> keys;
    for (unsigned long sym : CTestWindow::Pressed(events))
        if (sym != XK_Shift_L)
            keys.push_back(sym);
    EXPECT_EQ(keys, (std::vector<unsigned long>{XK_a, XK_H, XK_i, XK_exclam}));
    std::vector<STestXEvent> presses;
    for (const STestXEvent& e : events)
        if (e.nType == ButtonPress)
            presses.push_back(e);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].nButton, 1u);
    EXPECT_EQ(presses[0].x, 70);
    EXPECT_EQ(presses[0].y, 100);
    EXPECT_EQ(observer.Statuses(runKey), (std::vector<int>{1, 3}));
}

// What a run pressed and did not release goes up when the run is stopped
// or fails (whatever the error's value), not when it ends normally; another run's held key stays down.
TEST_F(RuntimeX11Test, AStoppedOrFailedRunLetsGoOfWhatItHeld)
{
    ASSERT_NE(s_pServer, nullptr);
    Display* d = XOpenDisplay(s_pServer->Display().c_str());
    ASSERT_NE(d, nullptr);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    auto isDown = [&](KeyCode kc) {
        char keys[32];
        XQueryKeymap(d, keys);
        return (keys[kc / 8] & (1 << (kc % 8))) != 0;
    };
    auto buttons = [&] {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int nMask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &nMask);
        return nMask & (Button1Mask | Button2Mask | Button3Mask);
    };
    auto waitUntil = [](const std::function<bool()>& cond) {
        for (int i = 0; i < 500 && !cond(); ++i)
            usleep(10000);
        return cond();
    };
    CRunObserver& observer = CRunObserver::Instance();
    auto waitTrace = [&](const std::string& strKey) {
        return observer.WaitFor(strKey, [](const std::vector<SNotice>& v) {
            for (const SNotice& n : v)
                if (n.eKind == SNotice::KIND_TRACE && n.strText == "held\n")
                    return true;
            return false;
        });
    };

    // Another run holds "a" all along.
    const std::string otherKey = UniqueKey("holder");
    ASSERT_NE(VelmarLua::CExecutorMgr::RunMacro(
                  otherKey,
                  LuaCode("function main() LuaAuxLib.KeyDown('a', 1) LuaAuxLib.TracePrint('o_1:', 'held') "
                          "while true do end end"),
                  0),
              0u);
    ASSERT_TRUE(waitTrace(otherKey));
    ASSERT_TRUE(waitUntil([&] { return isDown(a); }));

    const std::string strPress = "LuaAuxLib.KeyDown('SHIFT', 1) LuaAuxLib.LeftDown(1) "
                                 "LuaAuxLib.TracePrint('s_1:', 'held') ";
    struct SCase
    {
        const char* pszWhat;
        std::string strScript;
        bool bStop;
        bool bStaysHeld;
    } const cases[] = {
        {"stopped", "function main() " + strPress + "while true do end end", true, false},
        {"failed", "function main() " + strPress + "error('broken') end", false, false},
        // Errors whose value has no text fail the turn all the same.
        {"failed_table", "function main() " + strPress + "error({}) end", false, false},
        {"failed_nil", "function main() " + strPress + "error() end", false, false},
        {"ended", "function main() " + strPress + "end", false, true},
    };
    for (const SCase& c : cases)
    {
        const std::string key = UniqueKey(c.pszWhat);
        unsigned long id = VelmarLua::CExecutorMgr::RunMacro(key, LuaCode(c.strScript), 0);
        ASSERT_NE(id, 0u) << c.pszWhat;
        ASSERT_TRUE(waitTrace(key)) << c.pszWhat;
        if (c.bStop)
        {
            EXPECT_EQ(VelmarLua::CExecutorMgr::StopMacro(key, id), 1);
        }
        ASSERT_TRUE(observer.WaitStopped(key)) << c.pszWhat;
        if (c.bStaysHeld)
        {
            EXPECT_TRUE(waitUntil([&] { return isDown(shift) && buttons() == Button1Mask; })) << c.pszWhat;
            // Released by a later run, as before.
            const std::string upKey = UniqueKey("release");
            ASSERT_NE(VelmarLua::CExecutorMgr::RunMacro(
                          upKey, LuaCode("function main() LuaAuxLib.KeyUp('SHIFT', 1) LuaAuxLib.LeftUp(1) end"), 0),
                      0u);
            ASSERT_TRUE(observer.WaitStopped(upKey));
        }
        EXPECT_TRUE(waitUntil([&] { return !isDown(shift) && buttons() == 0; })) << c.pszWhat;
        EXPECT_TRUE(isDown(a)) << c.pszWhat;
    }

    EXPECT_EQ(VelmarLua::CExecutorMgr::StopMacro(otherKey, 0), 1);
    ASSERT_TRUE(observer.WaitStopped(otherKey));
    EXPECT_TRUE(waitUntil([&] { return !isDown(a); }));
    XCloseDisplay(d);
}

// A frozen typist of ours holds every spare keycode. A character waits for
// one within its own bound, its release not again, and the log names each
// character not typed; a stop ends the wait at once and the rest of the
// text is not typed.
TEST_F(RuntimeX11Test, AStopEndsTheWaitForAKeycodeThatAFrozenTypistHolds)
{
    ASSERT_NE(s_pServer, nullptr);
    Display* d = XOpenDisplay(s_pServer->Display().c_str());
    ASSERT_NE(d, nullptr);
    auto freeCount = [&] {
        int nMin = 0, nMax = 0, nPer = 0;
        XDisplayKeycodes(d, &nMin, &nMax);
        KeySym* pSyms = XGetKeyboardMapping(d, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPer);
        size_t n = 0;
        for (int kc = 0; kc <= nMax - nMin; ++kc)
            n += std::all_of(pSyms + kc * nPer, pSyms + (kc + 1) * nPer, [](KeySym s) { return s == NoSymbol; });
        XFree(pSyms);
        return n;
    };
    auto listed = [&](const char* pszProperty) {
        Atom type = None;
        int nFormat = 0;
        unsigned long nItems = 0, nAfter = 0;
        unsigned char* pData = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, pszProperty, False), 0, 4096, False,
                           AnyPropertyType, &type, &nFormat, &nItems, &nAfter, &pData);
        if (pData)
            XFree(pData);
        return nItems;
    };
    auto waitUntil = [](const std::function<bool()>& cond, int nMs) {
        for (int i = 0; i < nMs / 10 && !cond(); ++i)
            usleep(10000);
        return cond();
    };

    // The typist maps every free keycode in one batch and stops itself
    // before their hold is over; a busy machine may let the hold end first.
    std::string strText;
    for (char32_t c = 0x8000; c < 0x8000 + 400; ++c)
        AppendUtf8(strText, c);
    // Ended on every way out: a stopped child would keep the test's output
    // open.
    struct STypist
    {
        pid_t pid = -1;
        ~STypist() { End(); }
        void End()
        {
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
    } typist;
    for (int nTry = 0; nTry < 5; ++nTry)
    {
        const std::string strDisplay = s_pServer->Display();
        const char* argv[] = {TYPE_CHILD, strDisplay.c_str(), "freeze", strText.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&typist.pid, TYPE_CHILD, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        int nStatus = 0;
        bool bChanged = false;
        ASSERT_TRUE(waitUntil(
            [&] { return bChanged = bChanged || waitpid(typist.pid, &nStatus, WNOHANG | WUNTRACED) == typist.pid; },
            20000));
        ASSERT_TRUE(WIFSTOPPED(nStatus)) << nStatus;
        if (freeCount() == 0)
            break;
        typist.End();
    }
    ASSERT_GT(typist.pid, 0) << "the typist never held every free keycode";

    VoveDer::CLogger::GetInstance().SetLogLevel(VoveDer::CLogger::LOG_LEVEL_WARN);
    CRunObserver& observer = CRunObserver::Instance();
    testing::internal::CaptureStdout();
    // Two characters: each waits its bound once, the text ends on its own.
    const std::string strTwo = UniqueKey("two");
    ASSERT_NE(VelmarLua::CExecutorMgr::RunMacro(
                  strTwo, LuaCode("function main() LuaAuxLib.SayString('\xE4\xB8\xAD\xE6\x96\x87') end"), 0),
              0u);
    // Two bounds of 2 s; a release waiting again would take twice that.
    bool bTwoEnded = observer.WaitStopped(strTwo, 1, 7000);

    // Ten characters, stopped while the first waits.
    const std::string strTen = UniqueKey("ten");
    unsigned long nTen = VelmarLua::CExecutorMgr::RunMacro(
        strTen, LuaCode("function main() LuaAuxLib.SayString('" + strText.substr(0, 30) + "') end"), 0);
    bool bWaiting = nTen != 0 && waitUntil([&] { return listed(CBorrowedList::WAITING_PROPERTY) > 0; }, 10000);
    if (nTen != 0)
        VelmarLua::CExecutorMgr::StopMacro(strTen, nTen);
    bool bTenEnded = nTen != 0 && observer.WaitStopped(strTen, 1, 3000);
    std::string strLog = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(bTwoEnded);
    EXPECT_NE(strLog.find("cannot type U+4E2D"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("cannot type U+6587"), std::string::npos) << strLog;
    ASSERT_NE(nTen, 0u);
    EXPECT_TRUE(bWaiting);
    EXPECT_TRUE(bTenEnded);
    EXPECT_NE(strLog.find("cannot type U+8000"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("the run was stopped: 9 characters of the text not typed"), std::string::npos) << strLog;

    typist.End();
    XCloseDisplay(d);
}

// A stop closes the alert a run shows and ends a counted press; the run lets
// go of the keys it held.
TEST_F(RuntimeX11Test, AStopClosesTheAlertAndEndsACountedPress)
{
    ASSERT_NE(s_pServer, nullptr);
    Display* d = XOpenDisplay(s_pServer->Display().c_str());
    ASSERT_NE(d, nullptr);
    auto isDown = [&](KeyCode kc) {
        char keys[32];
        XQueryKeymap(d, keys);
        return (keys[kc / 8] & (1 << (kc % 8))) != 0;
    };
    auto alertShown = [&] {
        Window root = DefaultRootWindow(d), parent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        XQueryTree(d, root, &root, &parent, &pChildren, &n);
        bool bFound = false;
        for (unsigned int k = 0; k < n && !bFound; ++k)
        {
            char* pName = nullptr;
            XWindowAttributes attrs;
            if (XFetchName(d, pChildren[k], &pName) && pName)
            {
                bFound = std::string(pName) == "Ravlin" && XGetWindowAttributes(d, pChildren[k], &attrs) &&
                         attrs.map_state == IsViewable;
                XFree(pName);
            }
        }
        if (pChildren)
            XFree(pChildren);
        return bFound;
    };
    auto waitUntil = [](const std::function<bool()>& cond) {
        for (int i = 0; i < 500 && !cond(); ++i)
            usleep(10000);
        return cond();
    };
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    CRunObserver& observer = CRunObserver::Instance();

    struct SCase
    {
        const char* pszCommand;
        bool bAlert;
    } const cases[] = {
        {"LuaAuxLib.MessageBox('stop me')", true},
        {"LuaAuxLib.KeyPress('a', 100000)", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        const std::string key = UniqueKey("stopx");
        const std::string strMain = std::string("function main() LuaAuxLib.KeyDown('SHIFT', 1) ") + c.pszCommand +
                                    " LuaAuxLib.TracePrint('s_1:', 'after') end";
        unsigned long id = VelmarLua::CExecutorMgr::RunMacro(key, LuaCode(strMain), 0);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(waitUntil([&] { return isDown(shift); }));
        if (c.bAlert)
        {
            ASSERT_TRUE(waitUntil(alertShown));
        }
        else
        {
            usleep(120000);
        }
        EXPECT_EQ(VelmarLua::CExecutorMgr::StopMacro(key, id), 1);
        // Without the stop the command would take minutes, or wait for ever.
        EXPECT_TRUE(observer.WaitStopped(key, 1, 5000));
        EXPECT_TRUE(observer.Traces(key).empty());
        EXPECT_TRUE(waitUntil([&] { return !isDown(shift) && !isDown(a) && !alertShown(); }));
    }
    XCloseDisplay(d);
}

} // namespace
