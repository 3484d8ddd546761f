// A compiled script's keys, text and click reach a window of an Xvfb that
// the test starts itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Compiler.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Macro.h"
#include "RunObserver.h"

// X11 headers last: their macros clash with the protocol-buffer headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "XvfbServer.h"

namespace {

TEST(RuntimeX11Test, ScriptInputReachesAWindow)
{
    XInitThreads();
    CXvfbServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    ASSERT_TRUE(CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, server.Display()));
    ASSERT_EQ(CEmuBackend::Current().GetType(), CEmuBackend::BACKEND_TYPE_XTEST);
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

} // namespace
