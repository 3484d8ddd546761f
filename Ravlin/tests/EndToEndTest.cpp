// The editor with the real engine: started, registered, a script of a
// temporary library announced, and a normal quit after which the engine ends
// with code 1 because its last client has left.

#include "EditorProcess.h"
#include "Macro.h"
#include "ServerMgr.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace {

pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

TEST(EndToEndTest, EditorStartsTheEngineAnnouncesScriptsAndLeaves) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    CEditorProcess editor;
    VelmarLua::CMacroText script;
    script.GenerateMacroID();
    script.m_strScript = "Delay 10\n";
    const std::string path = editor.Library() + "first.RVS";
    ASSERT_EQ(1, script.WriteFile(path));

    ASSERT_TRUE(editor.Start(RAVLIN_PATH, "offscreen"));
    ASSERT_TRUE(editor.WaitFor("Register SourceID", std::chrono::seconds(20))) << editor.Output();
    EXPECT_TRUE(editor.WaitFor("FileName: " + path, std::chrono::seconds(10))) << editor.Output();
    EXPECT_TRUE(editor.WaitFor("temp.dat", std::chrono::seconds(10))) << editor.Output();

    Common::CServerMgr::SServerData record;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));
    const pid_t engine = static_cast<pid_t>(record.process_id);
    EXPECT_NE(editor.EditorPid(), ParentOf(engine));

    EXPECT_EQ(0, editor.Quit(std::chrono::seconds(10))) << editor.Output();
    EXPECT_EQ(1, CEditorProcess::Reap(engine, std::chrono::seconds(10))) << editor.Output();
    EXPECT_FALSE(Common::CServerMgr::CheckServer(1));
    // Nothing of either program is left in shared memory: the engine's
    // record, lock and queue, the editor's queue.
    const auto exists = [](const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; };
    EXPECT_FALSE(exists(Common::CServerMgr::GetSegmentName(1)));
    EXPECT_FALSE(exists(Common::CServerMgr::GetLockName(1)));
    EXPECT_FALSE(exists(record.msg_name)) << record.msg_name;
    const std::string editorQueue = QueueNameAfter(editor.Output(), "MsgName: ");
    ASSERT_FALSE(editorQueue.empty());
    EXPECT_FALSE(exists(editorQueue)) << editorQueue;

    // The settings were written at the normal end.
    std::ifstream settings(editor.Home() + "/config/Dovrak/Ravlin.conf");
    std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("Run=F10"));
    EXPECT_NE(std::string::npos, text.find("Normal=true"));
}

// An engine that never publishes its record: the editor waits only as long as
// its setting says, warns, and still comes up and quits normally.
TEST(EndToEndTest, EngineThatNeverComesUpIsGivenUpOnAfterTheBound) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    CEditorProcess editor;
    const std::string dir = editor.Home() + "/bin";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    {
        std::ifstream in(RAVLIN_PATH, std::ios::binary);
        std::ofstream out(dir + "/Ravlin", std::ios::binary);
        out << in.rdbuf();
        std::ofstream engine(dir + "/Tamberk");
        engine << "#!/bin/sh\nexec sleep 5\n";
    }
    ASSERT_EQ(0, chmod((dir + "/Ravlin").c_str(), 0700));
    ASSERT_EQ(0, chmod((dir + "/Tamberk").c_str(), 0700));
    mkdir((editor.Home() + "/config/Dovrak").c_str(), 0700);
    {
        std::ofstream settings(editor.Home() + "/config/Dovrak/Ravlin.conf");
        settings << "[Engine]\nStartWait=700\n";
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(editor.Start(dir + "/Ravlin", "offscreen"));
    EXPECT_TRUE(editor.WaitFor("did not come up within 700 ms", std::chrono::seconds(10))) << editor.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The warning box is open now; a normal quit still works.
    EXPECT_EQ(0, editor.Quit(std::chrono::seconds(10))) << editor.Output();
}

}  // namespace
