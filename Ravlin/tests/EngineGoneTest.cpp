// The editor with the real engine when the engine is killed: the editor
// notices within 2 s, stays up, and still quits normally leaving nothing of
// itself in shared memory.

#include "EditorProcess.h"
#include "QueueBell.h"
#include "ServerMgr.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

TEST(EngineGoneTest, KilledEngineIsNoticedWithinTwoSeconds) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    CEditorProcess editor;
    ASSERT_TRUE(editor.Start(RAVLIN_PATH, "offscreen"));
    ASSERT_TRUE(editor.WaitFor("Register SourceID", std::chrono::seconds(20))) << editor.Output();
    Common::CServerMgr::SServerData record;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));
    const pid_t engine = static_cast<pid_t>(record.process_id);

    ASSERT_EQ(0, kill(engine, SIGKILL));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_NE(-1, CEditorProcess::Reap(engine, std::chrono::seconds(10)));
    EXPECT_TRUE(editor.WaitFor("the engine has stopped", std::chrono::seconds(5))) << editor.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));
    // The killed engine's record reads stale at once.
    EXPECT_FALSE(Common::CServerMgr::CheckServer(1));

    EXPECT_EQ(0, editor.Quit(std::chrono::seconds(10))) << editor.Output();
    const std::string editorQueue = QueueNameAfter(editor.Output(), "MsgName: ");
    ASSERT_FALSE(editorQueue.empty());
    EXPECT_NE(0, access(("/dev/shm/" + editorQueue).c_str(), F_OK)) << editorQueue;

    // What the killed engine left goes with the next engine; here by hand.
    for (const std::string& name :
         {Common::CServerMgr::GetSegmentName(1), Common::CServerMgr::GetLockName(1), std::string(record.msg_name),
          Common::CQueueBell::NameOf(record.msg_name)})
        unlink(("/dev/shm/" + name).c_str());
}
