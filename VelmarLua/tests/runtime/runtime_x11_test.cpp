// A compiled script's keys, text and click reach a window of an Xvfb that
// the test starts itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Compiler.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Macro.h"
#include "RunObserver.h"

// X11 headers last: their macros clash with the protocol-buffer headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "XTestSuite.h"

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

} // namespace
