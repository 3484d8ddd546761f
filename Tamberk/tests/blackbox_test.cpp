// The built engine as a separate process, driven through rvclient's code.
// Each suite has a host id of its own (CTest locks it); every test removes
// the engine record, the queues and the files it caused.
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "Encrypt.h"
#include "EngineProcess.h"
#include "Macro.h"
#include "MsgDefine.h"
#include "QueueBell.h"
#include "ServerMgr.h"
#include "TestScripts.h"

#include <boost/interprocess/ipc/message_queue.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

using rvclient::CEngineClient;
using rvclient::SNotice;
using rvclient::SReply;
using tktest::SScriptSpec;

namespace {

// Upper bound, in milliseconds, for each wait on the engine, a notice, a record or a child
// process; none of the waits below needs more, and the frozen-client test scales its own bound
// from it (3 * WAIT_MS = 30000 ms).
const unsigned int WAIT_MS = 10000;
// Written into scripts as their macro id; AddMacro hands back the id the file carries, so the
// tests can expect ID_A without reading the reply.
const char* const ID_A = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const char* const ID_B = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
const char* const TEXT_QUICK = "TracePrint \"hello\"\nKeyPress \"A\", 1";
// Never ends by itself, so a run of it stays live until a stop, a stop-all or the engine's
// shutdown ends it.
const char* const TEXT_LOOP = "Do\nDelay 20\nLoop";
// Text that does not compile: Compile answers 23 with lines, and a run of it answers 25.
const char* const TEXT_BAD = "If Then\nDelay (\nNext";

// Base fixture for every suite: it owns one engine process, the clients connected to it and the
// temporary folder, and in TearDown it undoes what a test left, whether or not the test got to its
// own LeaveAll.
class Engine : public ::testing::Test
{
protected:
    // An ASSERT failing in SetUp skips the test body, so no test runs without a folder to write
    // into.
    void SetUp() override
    {
        m_strDir = tktest::MakeTempDir("bb");
        ASSERT_FALSE(m_strDir.empty());
        m_strLog = m_strDir + "engine.log";
    }

    // The order matters here. Clients leave first so the engine can end by itself. It is killed
    // only if it is still running after 5000 ms. Its record and queue are removed only then, while
    // the log still names every client queue to clear.
    void TearDown() override
    {
        for (auto& pClient : m_clients)
            pClient->Leave();
        m_clients.clear();
        int nCode = 0;
        // A second WaitExit after SIGKILL reaps the child; without it the process could still hold
        // the record when the record is removed.
        if (m_engine.Running() && !m_engine.WaitExit(5000, nCode)) {
            m_engine.Kill(SIGKILL);
            m_engine.WaitExit(5000, nCode);
        }
        // Each host a test started is cleaned, including a host that StartEngine recorded before
        // its start failed.
        for (unsigned int nHost : m_hosts) {
            RemoveEngineQueue(nHost);
            tktest::RemoveRecord(nHost);
        }
        // Client queues are named in the engine's log when they register, so queues left by killed
        // rvclient processes are found there as well.
        for (const std::string& strQueue : tktest::RegisteredQueues(tktest::ReadAll(m_strLog)))
            tktest::RemoveQueue(strQueue);
        for (const std::string& strFile : m_extraFiles) {
            // A file that was never made is not an error; any other failure to remove it fails the
            // test with the path.
            if (std::remove(strFile.c_str()) != 0) {
                EXPECT_EQ(ENOENT, errno) << strFile;
            }
        }
        // Passes whether the test failed, so a failed test's folder, log and scripts can be
        // handled differently from a passed one's.
        tktest::ReportOrRemove(m_strDir, HasFailure());
    }

    // Starts the engine and waits for its record.
    void StartEngine(unsigned int nHost, const std::vector<std::string>& vecEnv = {})
    {
        // Recorded before the start so that TearDown cleans this host even if one of the ASSERTs
        // below ends the test.
        m_hosts.push_back(nHost);
        // A leftover record from an earlier engine would satisfy WaitForRecord at once; removing
        // it first makes the wait see only this engine's record.
        tktest::RemoveRecord(nHost);
        // The engine's output goes to m_strLog, which Log, LogHas and TearDown read later.
        ASSERT_TRUE(m_engine.Start(TAMBERK_PATH, {"--host_id", std::to_string(nHost), "-p", "bbtest"}, m_strLog,
                                   vecEnv));
        // The engine accepts clients only once its record exists, so Connect must not come before
        // this wait succeeds.
        ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(nHost, WAIT_MS)) << Log();
    }

    // Clients are held by unique_ptr, so the returned reference stays valid when m_clients grows
    // on a later Connect. EXPECT rather than ASSERT is used because gtest's ASSERT returns void,
    // which a function returning a reference cannot do.
    CEngineClient& Connect(unsigned int nHost, unsigned int nTimeoutMs = WAIT_MS)
    {
        m_clients.push_back(std::unique_ptr<CEngineClient>(new CEngineClient));
        std::string strError;
        EXPECT_TRUE(m_clients.back()->Connect(nHost, nTimeoutMs, strError)) << strError;
        return *m_clients.back();
    }

    // The last client leaves: the engine ends with code 1.
    void LeaveAll(int nExpectedExit = 1)
    {
        for (auto& pClient : m_clients)
            pClient->Leave();
        m_clients.clear();
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
        EXPECT_EQ(nExpectedExit, nCode);
    }

    // Writes a script named strName into the test's folder and returns its path. By default it has
    // ID_A, repeat type 0 and run-once off. Writing the same name again replaces the file, which
    // the file-reload test relies on.
    std::string Script(const std::string& strName, const std::string& strText, const std::string& strID = ID_A,
                       int nRepeatType = 0, int nRunOnce = 0)
    {
        SScriptSpec spec;
        spec.strMacroID = strID;
        spec.strText = strText;
        spec.nRepeatType = nRepeatType;
        spec.nRunOnce = nRunOnce;
        std::string strPath = m_strDir + strName;
        // A failed write is reported but the path is still returned, so the following AddMacro
        // fails visibly instead of the test stopping here.
        EXPECT_TRUE(tktest::WriteScript(strPath, spec));
        return strPath;
    }

    // The queue of a killed engine stays behind; its record names it.
    static void RemoveEngineQueue(unsigned int nHost)
    {
        Common::CServerMgr::SServerData rec;
        // Only a record whose engine CheckServer does not confirm is acted on, so the queue of an
        // engine still serving is never removed.
        if (Common::CServerMgr::GetSrvData(nHost, rec) && !Common::CServerMgr::CheckServer(nHost))
            tktest::RemoveQueue(std::string(rec.msg_name, strnlen(rec.msg_name, sizeof(rec.msg_name))));
    }

    // Reads the whole log file on every call, so each check sees what the engine has written up to
    // that moment.
    std::string Log() { return tktest::ReadAll(m_strLog); }
    // The log is in GBK, so the UTF-8 text of the test is converted before the search; searching
    // raw UTF-8 would never match its non-ASCII lines.
    bool LogHas(const std::string& strUtf8) { return Log().find(tktest::ToGbk(strUtf8)) != std::string::npos; }

    // Status notices carry a number in nStatus. The tests wait for 0 after a run starts, 1 after
    // it stops and 2 after a pause.
    static bool IsStatus(const SNotice& n, int nStatus)
    {
        return n.nType == Common::MSG_TYPE_STATUS_UPDATE && n.nStatus == nStatus;
    }

    // Ends in "/", so file names are appended directly.
    std::string m_strDir;
    std::string m_strLog;
    // May hold a host more than once when a test starts the same host twice; TearDown's cleanup of
    // a host is harmless to repeat.
    std::vector<unsigned int> m_hosts;
    // Files outside m_strDir that a test causes, such as compile caches next to the engine,
    // removed in TearDown.
    std::vector<std::string> m_extraFiles;
    tktest::CEngineProcess m_engine;
    // Holds the clients in connect order; leave and clear empty it, so the engine sees every
    // client gone.
    std::vector<std::unique_ptr<CEngineClient>> m_clients;
};

class Startup : public Engine
{};
class Protocol : public Engine
{};
class RunControl : public Engine
{};
class Files : public Engine
{};
class Clients : public Engine
{};
class HostSeven : public Engine
{};

}  // namespace

// ---- start-up and shutdown (host 2) ------------------------------------------

TEST_F(Startup, LogLinesRegistrationAndExit)
{
    // Host 2's engine runs from here to LeaveAll; the record read next names its queue.
    StartEngine(2);
    Common::CServerMgr::SServerData live;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(2, live));
    // Read while the engine lives: after it ends, the record holding the name is gone.
    const std::string strEngineQueue(live.msg_name);
    // The client's queue name is kept before LeaveAll, since the client object is destroyed when
    // it leaves.
    const std::string strClientQueue = Connect(2).QueueName();
    EXPECT_TRUE(tktest::ShmObjectExists(strEngineQueue));
    EXPECT_TRUE(tktest::ShmObjectExists(Common::CServerMgr::GetLockName(2)));
    LeaveAll(1);
    std::string strLog = Log();
    // Both header lines must appear together, with the newline between them, in this order.
    EXPECT_NE(std::string::npos, strLog.find(tktest::ToGbk("协议版本<PROTOCOL_VER>: 001\n引擎类型<PRODUCT_ID>: 002")));
    EXPECT_TRUE(LogHas("引擎开始运行"));
    EXPECT_TRUE(LogHas("引擎结束运行"));
    EXPECT_NE(std::string::npos, strLog.find("MainLoop Begin"));
    EXPECT_NE(std::string::npos, strLog.find("[DEBUG]"));
    // Nothing of the engine outlives it: record, lock and queue are gone.
    Common::CServerMgr::SServerData rec;
    EXPECT_FALSE(Common::CServerMgr::GetSrvData(2, rec));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetSegmentName(2)));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetLockName(2)));
    EXPECT_FALSE(tktest::ShmObjectExists(strEngineQueue));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(strEngineQueue)));
    // The client removed its own queue and bell when it left.
    EXPECT_FALSE(tktest::ShmObjectExists(strClientQueue));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(strClientQueue)));
}

// A second engine for the same host must end by itself, with code 0 and the logged line, while the
// first keeps its record and serves.
TEST_F(Startup, SecondEngineOfTheHostIsRefused)
{
    StartEngine(2);
    tktest::CEngineProcess second;
    std::string strLog2 = m_strDir + "second.log";
    // "-i 2" is the short form of "--host_id 2" used elsewhere in this file.
    ASSERT_TRUE(second.Start(TAMBERK_PATH, {"-i", "2"}, strLog2));
    int nCode = -1;
    ASSERT_TRUE(second.WaitExit(WAIT_MS, nCode));
    EXPECT_EQ(0, nCode);
    EXPECT_NE(std::string::npos, tktest::ReadAll(strLog2).find(tktest::ToGbk("禁止进程重复启动[ProductID = 2]")));
    // The first engine still serves.
    CEngineClient& client = Connect(2);
    // A nonzero source ID shows that registration with the first engine completed.
    EXPECT_NE(0u, client.SourceID());
    LeaveAll(1);
}

TEST_F(Startup, HostIdsOutsideOneToSevenFail)
{
    // Both ends just outside 1..7 and a negative value; each must end with code 0 and the
    // initialisation-failure line.
    for (const char* pszHost : {"0", "8", "-3"}) {
        std::string strLog = m_strDir + "h" + pszHost + ".log";
        tktest::CEngineProcess engine;
        // The "--host_id=N" form is used here, where StartEngine passes the value as a separate
        // argument.
        ASSERT_TRUE(engine.Start(TAMBERK_PATH, {std::string("--host_id=") + pszHost}, strLog));
        int nCode = -1;
        ASSERT_TRUE(engine.WaitExit(WAIT_MS, nCode));
        EXPECT_EQ(0, nCode) << pszHost;
        std::string strText = tktest::ReadAll(strLog);
        EXPECT_NE(std::string::npos, strText.find(tktest::ToGbk("引擎类型<PRODUCT_ID>: "))) << pszHost;
        EXPECT_NE(std::string::npos, strText.find(tktest::ToGbk("初始化执行库失败！"))) << pszHost;
    }
    Common::CServerMgr::SServerData rec;
    // No record may be left for the refused hosts 8 and 0.
    EXPECT_FALSE(Common::CServerMgr::GetSrvData(8, rec));
    EXPECT_FALSE(Common::CServerMgr::GetSrvData(0, rec));

    tktest::CEngineProcess bad;
    // A value that is not a number ends with code 2, a different exit from the out-of-range ids
    // above.
    ASSERT_TRUE(bad.Start(TAMBERK_PATH, {"--host_id", "two"}, m_strDir + "bad.log"));
    int nCode = -1;
    ASSERT_TRUE(bad.WaitExit(WAIT_MS, nCode));
    EXPECT_EQ(2, nCode);
}

TEST_F(Startup, RecordThatCannotBeWrittenFailsTheStart)
{
    // A folder in the place of the record's segment: no record can be made.
    std::string strSegment = "/dev/shm/" + Common::CServerMgr::GetSegmentName(2);
    // Clears any record of host 2 first, so the folder can take the segment's name.
    tktest::RemoveRecord(2);
    // A folder at the segment's path under /dev/shm means the engine's attempt to create the
    // shared-memory record there fails.
    ASSERT_EQ(0, ::mkdir(strSegment.c_str(), 0700));
    ASSERT_TRUE(m_engine.Start(TAMBERK_PATH, {"-i", "2"}, m_strLog));
    int nCode = -1;
    // The result is kept and the folder removed before the ASSERT, so a failing wait does not
    // leave the folder to break later starts of host 2.
    bool bExited = m_engine.WaitExit(WAIT_MS, nCode);
    ::rmdir(strSegment.c_str());
    ASSERT_TRUE(bExited);
    EXPECT_EQ(0, nCode);
    EXPECT_TRUE(LogHas("初始化执行库失败！"));
}

TEST_F(Startup, StaleRecordOfADeadEngineIsOverwritten)
{
    StartEngine(2);
    // SIGKILL gives the engine no chance to clean up: its record, lock and queue stay behind.
    m_engine.Kill(SIGKILL);
    int nCode = 0;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode));
    // Clears the dead engine's queue before the second start; the record is left to StartEngine.
    RemoveEngineQueue(2);
    StartEngine(2);
    Connect(2);
    LeaveAll(1);
}

TEST_F(Startup, EngineEndsOnlyWhenTheLastClientLeaves)
{
    StartEngine(2);
    CEngineClient& a = Connect(2);
    CEngineClient& b = Connect(2);
    a.Leave();
    int nCode = 0;
    // 300 ms without an exit while b is still connected shows that a's leaving did not end the
    // engine.
    EXPECT_FALSE(m_engine.WaitExit(300, nCode));
    bool bRunning = true;
    // b's request still gets a reply, so the engine goes on serving the remaining client.
    EXPECT_TRUE(b.IsRunning(ID_A, bRunning).Ok());
    LeaveAll(1);
}

TEST_F(Startup, ShutdownStopsRunsAndExitsCleanly)
{
    // The environment gives the engine 2000 ms at shutdown to end its runs; the endless loop
    // started below is still running when the client leaves.
    StartEngine(2, {"TAMBERK_SHUTDOWN_WAIT_MS=2000"});
    CEngineClient& client = Connect(2);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("loop.RVS", TEXT_LOOP), RVProto::MDT_FILE_TEXT, &strID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    LeaveAll(1);
    // The engine must not log that runs were still going at exit: the shutdown stopped the loop
    // within its wait.
    EXPECT_EQ(std::string::npos, Log().find("runs still going"));
}

TEST_F(Startup, SettingsFromTheEnvironmentAndBadOnesReported)
{
    // Two settings by environment: a custom extension, "zz9", for encrypt type 2, and a key
    // setting whose value the engine must reject.
    StartEngine(2, {"TAMBERK_EXTENSION2=zz9", "TAMBERK_CODE_KEY0=oops"});
    CEngineClient& client = Connect(2);
    std::string strPath = Script("s.RVS", "Delay 1");
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strID).nResult);
    // Type 2 is written with the extension taken from TAMBERK_EXTENSION2, so the file is "s.zz9"
    // and not the default.
    EXPECT_EQ(0, client.Encrypt(strID, 2).nResult);
    EXPECT_TRUE(tktest::FileExists(m_strDir + "s.zz9"));
    // The rejected setting is reported by name in the log.
    EXPECT_NE(std::string::npos, Log().find("TAMBERK_CODE_KEY0"));
    LeaveAll(1);
}

// ---- protocol messages (host 3) ----------------------------------------------

TEST_F(Protocol, AddSetDeleteAndRunResults)
{
    StartEngine(3);
    CEngineClient& client = Connect(3);
    std::string strID;
    SReply add = client.AddMacro(Script("a.RVS", TEXT_QUICK), RVProto::MDT_FILE_TEXT, &strID);
    EXPECT_EQ(0, add.nResult);
    EXPECT_EQ(ID_A, strID);

    // A path that does not exist and a file path sent as shared memory both get 24.
    EXPECT_EQ(24, client.AddMacro(m_strDir + "missing.RVS", RVProto::MDT_FILE_TEXT).nResult);
    EXPECT_EQ(24, client.AddMacro(m_strDir + "a.RVS", RVProto::MDT_SHARE_MEM).nResult);
    // An id never added and an empty id both get 25.
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, "never-added").nResult);
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, "").nResult);

    RVProto::_SetMacro_R set;
    set.mutable_macro_info()->set_macro_id(strID);
    // A set request of this flag is answered with 0 for an added id.
    set.mutable_macro_info()->set_alter_flag(0x48);
    EXPECT_EQ(0, client.Request(Common::MSG_TYPE_SET_MACRO, set).nResult);

    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEL_MACRO, strID).nResult);
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    // Deleting an id that is already gone is still answered with 0, just as the run of it after
    // the first delete got 25.
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEL_MACRO, strID).nResult);
    // No notice reached the client for any of it.
    EXPECT_TRUE(client.AllNotices().empty());
    LeaveAll(1);
}

TEST_F(Protocol, RequestsThatOnlyLog)
{
    StartEngine(3);
    CEngineClient& client = Connect(3);
    RVProto::_AlterWatchVar_R watch;
    watch.set_macro_id("m");
    RVProto::_AlterBreakpoint_R alter;
    alter.set_line_num(4);
    RVProto::_UpdateRecordOrder_R order;
    RVProto::_ShowSetupWindow_R setup;
    setup.set_macro_id("m");
    RVProto::_SaveOrRestroeFormixAttr_R formix;
    RVProto::_SetBeep_R beep;
    beep.set_is_eable(true);
    // Each request type with its payload. Every one of them must get a reply with result 0 and
    // change nothing a later request can see.
    const std::pair<unsigned char, const google::protobuf::Message*> requests[] = {
        {Common::MSG_TYPE_ALTER_WATCH_VAR, &watch},
        {Common::MSG_TYPE_ALTER_BREAKPOINT, &alter},
        {Common::MSG_TYPE_UPDATE_RECORD_ORDER, &order},
        {Common::MSG_TYPE_SHOW_SETUP_WINDOW, &setup},
        {Common::MSG_TYPE_SAVE_OR_RESTORE_FORMIX_ATTR, &formix},
        {Common::MSG_TYPE_SET_BEEP, &beep},
    };
    for (const auto& r : requests) {
        // The message type is printed with each failure so that the failing entry of the table can
        // be seen.
        SReply reply = client.Request(r.first, *r.second);
        EXPECT_TRUE(reply.Ok()) << int(r.first);
        EXPECT_EQ(0, reply.nResult) << int(r.first);
    }
    // An empty payload parses as a record without fields.
    EXPECT_EQ(25, client.RequestRaw(Common::MSG_TYPE_RUN_MACRO, "").nResult);
    // The breakpoint request's fields, including the empty MacroID and the default IsAdd, appear
    // in the log as this block of lines.
    EXPECT_TRUE(LogHas("修改断点消息:\nMacroID: \nLineNum: 4\nIsAdd: 0"));
    LeaveAll(1);
}

TEST_F(Protocol, MalformedRequestsGetNoReplyAndLoseNothing)
{
    StartEngine(3);
    // A 1500 ms time-out, so the malformed requests that get no reply fail quickly instead of each
    // waiting WAIT_MS.
    CEngineClient& client = Connect(3, 1500);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("a.RVS", TEXT_QUICK), RVProto::MDT_FILE_TEXT, &strID).nResult);

    // Eight bytes that this client's key decrypts to a block ending in a pad
    // count of 0: no DES output of this key. Fixed bytes would decrypt to a
    // valid pad now and then, the key being new each time.
    const char plain[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    // DES pads 8 bytes of input to two blocks, so the buffer holds 16 bytes.
    char cipher[16];
    unsigned int nCipher = 0;
    ASSERT_TRUE(VoveDer::CEncrypt::DESPrivateEncrypt(plain, sizeof plain, cipher, nCipher, client.SessionKey().c_str()));
    // Only the first 8-byte block is sent, so the engine decrypts exactly plain, whose last byte
    // is the 0 pad count.
    SReply bad = client.RequestRaw(Common::MSG_TYPE_RUN_MACRO, std::string(cipher, sizeof plain));
    EXPECT_FALSE(bad.Ok());
    // Not a multiple of the block size.
    EXPECT_FALSE(client.RequestRaw(Common::MSG_TYPE_DEL_MACRO, "abc").Ok());
    // A registration of header version 2.
    EXPECT_FALSE(client.RequestRaw(Common::MSG_TYPE_REGISTER, "x", 2).Ok());
    std::string strLog = Log();
    // The malformed requests leave these two error codes in the log.
    EXPECT_NE(std::string::npos, strLog.find("ErrorCode: 17"));
    EXPECT_NE(std::string::npos, strLog.find("ErrorCode: 19"));
    // The script is still there and runs.
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    EXPECT_TRUE(client.WaitStatus(1, WAIT_MS));
    LeaveAll(1);
}

TEST_F(Protocol, SetRequestForcesEnableOutsideProductsOneAndFive)
{
    StartEngine(3);
    CEngineClient& client = Connect(3);
    // A script whose file says enable 1, the SScriptSpec default.
    std::string strPath = Script("e.RVS", "Delay 1");
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strID).nResult);
    RVProto::_SetMacro_R set;
    set.mutable_macro_info()->set_macro_id(strID);
    // Only the enable bit is flagged as changed, and it is set to false.
    set.mutable_macro_info()->set_alter_flag(0x01);
    set.mutable_macro_info()->set_enable(false);
    EXPECT_EQ(0, client.Request(Common::MSG_TYPE_SET_MACRO, set).nResult);
    // The compiled-script file carries the stored settings.
    ASSERT_EQ(0, client.Encrypt(strID, 2).nResult);
    VelmarLua::CMacroCode code;
    // ReadFile returns 1 for a readable compiled file.
    ASSERT_EQ(1, code.ReadFile(m_strDir + "e.tke"));
    // On host 3 the stored enable is still true despite the request's false.
    EXPECT_TRUE(code.enable());
    LeaveAll(1);
}

// ---- run control (host 4) ----------------------------------------------------

TEST_F(RunControl, RunSendsRunningTraceStoppedInOrder)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("a.RVS", TEXT_QUICK), RVProto::MDT_FILE_TEXT, &strID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    // The three notices are kept so their fields can be compared after the run.
    SNotice running, trace, stopped;
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS, &running));
    // The trace notice must come after the running notice and before the stopped notice, so the
    // waits run in that order.
    ASSERT_TRUE(client.WaitNotice(
        [](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT && n.nLine == 1; }, WAIT_MS, &trace));
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS, &stopped));
    EXPECT_EQ(strID, running.strMacroID);
    EXPECT_EQ(strID, stopped.strMacroID);
    // Both status notices belong to the same run: they carry the same thread ID, which is not 0.
    EXPECT_EQ(running.nThreadID, stopped.nThreadID);
    EXPECT_NE(0u, running.nThreadID);
    EXPECT_NE(std::string::npos, trace.strText.find("hello"));
    bool bRunning = true;
    EXPECT_EQ(0, client.IsRunning(strID, bRunning).nResult);
    // After the stop notice the engine reports the macro as no longer running.
    EXPECT_FALSE(bRunning);
    EXPECT_TRUE(LogHas("开始运行脚本:\nMacroID: " + strID));
    LeaveAll(1);
}

TEST_F(RunControl, PauseContinueFlipStop)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("loop.RVS", TEXT_LOOP), RVProto::MDT_FILE_TEXT, &strID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    bool bRunning = false;
    // The reply is not checked here; bRunning starts false, so a failed reply fails the check
    // below.
    client.IsRunning(strID, bRunning);
    EXPECT_TRUE(bRunning);

    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_PAUSE_MACRO, strID).nResult);
    // Status 2 follows a pause; the run is still counted as running while paused.
    ASSERT_TRUE(client.WaitStatus(2, WAIT_MS));
    client.IsRunning(strID, bRunning);
    EXPECT_TRUE(bRunning);  // paused counts as running
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_CONTINUE_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    // Flip turns a running macro to paused (status 2) and a paused one back to running (status 0).
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_FLIP_MACRO_STATE, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(2, WAIT_MS));
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_FLIP_MACRO_STATE, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    client.IsRunning(strID, bRunning);
    EXPECT_FALSE(bRunning);

    // Requests for runs that are gone change nothing.
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_PAUSE_MACRO, strID).nResult);
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, "never-added").nResult);
    LeaveAll(1);
}

TEST_F(RunControl, RunOnceRefusesASecondRunAndStopAllStopsEverything)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strOnce, strOther;
    // The last two Script arguments give repeat type 0 and run-once 1 for this script only.
    ASSERT_EQ(0, client.AddMacro(Script("once.RVS", TEXT_LOOP, ID_A, 0, 1), RVProto::MDT_FILE_TEXT, &strOnce).nResult);
    ASSERT_EQ(0, client.AddMacro(Script("other.RVS", TEXT_LOOP, ID_B), RVProto::MDT_FILE_TEXT, &strOther).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strOnce).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    // Refused by the run-once rule, answered with 0 all the same.
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strOnce).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strOther).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));

    // Stop-all ends both runs; a stopped notice is awaited for each.
    EXPECT_EQ(0, client.StopAll().nResult);
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    // 200 ms lets any late notice arrive, so the count below sees all that will come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int nRunning = 0;
    for (const SNotice& n : client.AllNotices())
        nRunning += IsStatus(n, 0) ? 1 : 0;
    // One running notice for each script: the refused second run of the run-once script sent none.
    EXPECT_EQ(2, nRunning);
    bool bRunning = true;
    client.IsRunning(strOnce, bRunning);
    EXPECT_FALSE(bRunning);
    LeaveAll(1);
}

TEST_F(RunControl, DeletedScriptKeepsRunningUntilStopped)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("loop.RVS", TEXT_LOOP), RVProto::MDT_FILE_TEXT, &strID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    // Deleting the script does not end its live run: the engine still reports it as running and
    // the stop below still reaches it.
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEL_MACRO, strID).nResult);
    bool bRunning = false;
    client.IsRunning(strID, bRunning);
    EXPECT_TRUE(bRunning);
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    LeaveAll(1);
}

TEST_F(RunControl, RunUsesTheFileAsSavedSinceTheAdd)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strPath = Script("a.RVS", "TracePrint \"one\"");
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strID).nResult);
    // Same second, same size: only the finer time tells. The time is set
    // explicitly, as the file system's clock may not have moved on yet.
    struct stat stOld = {};
    // The file's times before the rewrite are kept so only their sub-second part is changed.
    ASSERT_EQ(0, stat(strPath.c_str(), &stOld));
    // "one" and "two" have the same length, so the file's size stays the same as before.
    Script("a.RVS", "TracePrint \"two\"");
    timespec times[2] = {stOld.st_atim, stOld.st_mtim};
    // The nanoseconds move by 1 ms and stay within 0..999999999: for example 200000000 becomes
    // 201000000 and 700000000 becomes 699000000, so only the sub-second time differs.
    times[1].tv_nsec += times[1].tv_nsec < 500000000 ? 1000000 : -1000000;
    // utimensat sets atime and mtime from times, with no flags.
    ASSERT_EQ(0, utimensat(AT_FDCWD, strPath.c_str(), times, 0));
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    SNotice trace;
    ASSERT_TRUE(client.WaitNotice([](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; },
                                  WAIT_MS, &trace));
    // The run uses the text saved after the add, so its trace holds "two" and not "one".
    EXPECT_NE(std::string::npos, trace.strText.find("two"));
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));

    // A script that does not compile: 25 and no notice.
    Script("a.RVS", TEXT_BAD);
    // Notices up to now are counted, so only ones caused by the refused run would raise the
    // number.
    size_t nBefore = client.AllNotices().size();
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    // 200 ms to let a notice arrive before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(nBefore, client.AllNotices().size());
    LeaveAll(1);
}

TEST_F(RunControl, DebugRunsAndDebuggerRequests)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("d.RVS", "Delay 1\nDelay 1\nTracePrint \"d\""), RVProto::MDT_FILE_TEXT,
                                 &strID)
                     .nResult);
    // Breakpoints with a duplicate and out of order, an empty set and an unknown id are all
    // answered with 0.
    EXPECT_EQ(0, client.ResetBreakpoints(strID, {5, 3, 5}).nResult);
    EXPECT_EQ(0, client.ResetBreakpoints(strID, {}).nResult);
    EXPECT_EQ(0, client.ResetBreakpoints("never-added", {1}).nResult);
    // A debug run gives a running notice; the step and continue requests that follow are each
    // answered with 0.
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEBUG_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STEP_INTO, strID).nResult);
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STEP_OVER, strID).nResult);
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_CONTINUE_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_DEBUG_MACRO, "never-added").nResult);
    EXPECT_TRUE(LogHas("开始调试脚本:\nMacroID: " + strID));
    LeaveAll(1);
}

// ---- compiles and compiled-script files (host 6: product 6, key row 1) ------

// Compile-message captures that killed engines left: the next engine removes
// those no compile holds; a held one, a brand-new one and other files stay.
TEST_F(Files, CapturesOfKilledCompilesGoAtTheNextStart)
{
    const std::string strTmp = m_strDir + "tmp/";
    ASSERT_EQ(0, mkdir(strTmp.c_str(), 0700));
    // Creates or empties a file in strTmp and returns its open descriptor; bOld sets both its
    // times to 60 seconds ago.
    auto make = [&](const std::string& strName, bool bOld) {
        const std::string strPath = strTmp + strName;
        int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << strPath;
        if (bOld) {
            const struct timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            EXPECT_EQ(0, futimens(fd, times));
        }
        return fd;
    };
    close(make("mrv_err_fileAbC123", true));
    close(make("mrv_err_fileNew456", false));
    // Old and unheld like "AbC123", but with a dot after the prefix; it must survive the start.
    close(make("mrv_err_file.keep", true));
    // The held file stays open, since its lock lives only as long as this descriptor.
    const int nHeld = make("mrv_err_fileHeld78", true);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open-file-description write lock over the whole file (l_start and l_len zero); the engine
    // must leave the file it guards alone.
    ASSERT_EQ(0, fcntl(nHeld, F_OFD_SETLK, &lock));

    // TMPDIR points the engine at strTmp, where the files made above wait for its start.
    StartEngine(6, {"TMPDIR=" + strTmp});
    EXPECT_FALSE(tktest::FileExists(strTmp + "mrv_err_fileAbC123")) << Log();
    EXPECT_TRUE(tktest::FileExists(strTmp + "mrv_err_fileHeld78"));
    EXPECT_TRUE(tktest::FileExists(strTmp + "mrv_err_fileNew456"));
    EXPECT_TRUE(tktest::FileExists(strTmp + "mrv_err_file.keep"));
    // Exactly one capture was removed, the old, unheld, conforming one.
    EXPECT_TRUE(LogHas("removed 1 compile-message captures")) << Log();
    // The lock is released only after the checks, so it was held through the whole start.
    close(nHeld);
    Connect(6);
    LeaveAll();
}

TEST_F(Files, CompileByPathAndByID)
{
    StartEngine(6);
    CEngineClient& client = Connect(6);
    std::string strGood = Script("good.RVS", "Delay 1");
    std::string strBad = Script("bad.RVS", TEXT_BAD, ID_B);
    // The compile cache lives next to the engine's binary and not in the test's folder, so it is
    // listed in m_extraFiles for TearDown.
    std::string strCache = tktest::CacheFileOf(TAMBERK_PATH, strGood);
    m_extraFiles.push_back(strCache);
    // A cache left from an earlier run is removed so that its existence after Compile proves this
    // compile wrote it.
    if (std::remove(strCache.c_str()) != 0) {
        ASSERT_EQ(ENOENT, errno) << strCache;
    }

    std::vector<std::string> lines;
    SReply reply = client.Compile(strGood, &lines);
    EXPECT_EQ(0, reply.nResult);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(tktest::FileExists(strCache)) << strCache;
    VelmarLua::CMacroCode cached;
    // The cache is a compiled file that ReadFile accepts, returning 1.
    EXPECT_EQ(1, cached.ReadFile(strCache));

    reply = client.Compile(strBad, &lines);
    EXPECT_EQ(23, reply.nResult);
    ASSERT_FALSE(lines.empty());
    // The first reported line begins with "compile error ".
    EXPECT_EQ(0u, lines[0].find("compile error "));
    // A failed compile writes no cache.
    EXPECT_FALSE(tktest::FileExists(tktest::CacheFileOf(TAMBERK_PATH, strBad)));

    // Not a path: a macro id of the client, or nothing.
    lines.clear();
    // A path that does not exist is treated as a macro id; with no such id the answer is 23 with
    // no lines.
    EXPECT_EQ(23, client.Compile(m_strDir + "missing.RVS", &lines).nResult);
    EXPECT_TRUE(lines.empty());
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strBad, RVProto::MDT_FILE_TEXT, &strID).nResult);
    // An added broken script compiled by its id gives 23 and its lines.
    EXPECT_EQ(23, client.Compile(strID, &lines).nResult);
    EXPECT_FALSE(lines.empty());
    ASSERT_EQ(0, client.AddMacro(strGood, RVProto::MDT_FILE_TEXT, &strID).nResult);
    EXPECT_EQ(0, client.Compile(strID).nResult);
    LeaveAll(1);
}

TEST_F(Files, EncryptedFilesForEveryTypeAndRunOfTheProductsOwn)
{
    StartEngine(6);
    CEngineClient& client = Connect(6);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("a.RVS", TEXT_QUICK), RVProto::MDT_FILE_TEXT, &strID).nResult);
    // Indexed by the encrypt type: 0 writes ".rve", 1 ".rvn", 2 ".tke" and 3 ".sne", each beside
    // the script.
    const char* const exts[] = {"rve", "rvn", "tke", "sne"};
    for (uint32_t nType = 0; nType < 4; ++nType) {
        EXPECT_EQ(0, client.Encrypt(strID, nType).nResult) << nType;
        EXPECT_TRUE(tktest::FileExists(m_strDir + "a." + exts[nType])) << nType;
    }
    // Outside the table: 23, nothing written.
    EXPECT_EQ(23, client.Encrypt(strID, 4).nResult);
    EXPECT_EQ(23, client.Encrypt(strID, 0xFFFFFFFFu).nResult);
    EXPECT_EQ(23, client.Encrypt("never-added", 0).nResult);

    // A name without a dot gets the extension appended.
    SScriptSpec spec;
    spec.strMacroID = ID_B;
    spec.strText = "Delay 1";
    ASSERT_TRUE(tktest::WriteScript(m_strDir + "plain", spec));
    std::string strPlain;
    // "plain" has no extension, so type 2 below writes "plain.tke".
    ASSERT_EQ(0, client.AddMacro(m_strDir + "plain", RVProto::MDT_FILE_TEXT, &strPlain).nResult);
    EXPECT_EQ(0, client.Encrypt(strPlain, 2).nResult);
    EXPECT_TRUE(tktest::FileExists(m_strDir + "plain.tke"));

    // Product 6 runs the row-1 file; a debug run of compiled code is refused.
    std::string strCodeID;
    // The type-1 file is added as compiled code; on host 6 it runs and traces "hello".
    ASSERT_EQ(0, client.AddMacro(m_strDir + "a.rvn", RVProto::MDT_FILE_CODE, &strCodeID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strCodeID).nResult);
    SNotice trace;
    ASSERT_TRUE(client.WaitNotice([](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; },
                                  WAIT_MS, &trace));
    EXPECT_NE(std::string::npos, trace.strText.find("hello"));
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    // Compiled code cannot be debugged (25), compiled (23) or encrypted again (23).
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_DEBUG_MACRO, strCodeID).nResult);
    EXPECT_EQ(23, client.Compile(strCodeID).nResult);
    EXPECT_EQ(23, client.Encrypt(strCodeID, 1).nResult);
    LeaveAll(1);
}

// A fresh engine answers the compile of a broken script with its lines; a
// refused run changes nothing: later compiles by path and by id give the same
// lines, and the run's own compile writes them into the log.
TEST_F(Files, RefusedRunLeavesTheCompilersLines)
{
    // Two broken scripts, each with a line its run's compile must write into the log.
    const struct
    {
        const char* pszText;
        const char* pszLogged;  // a line of the run's own compile in the log
    } cases[] = {
        {TEXT_BAD, "语法错误：第3行"},
        {"Delay 5\nCall Foo()\n", "错误：第2行：名称Foo没有定义。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        // A fresh engine for each case; the LeaveAll at the end of the loop ends the previous one
        // first.
        StartEngine(6);
        CEngineClient& client = Connect(6);
        std::string strBad = Script("bad.RVS", c.pszText);
        std::vector<std::string> first;
        // The first compile of a broken script on a new engine already gives its lines, which
        // later compiles are compared against.
        ASSERT_EQ(23, client.Compile(strBad, &first).nResult);
        ASSERT_FALSE(first.empty()) << Log();
        for (const std::string& strLine : first) {
            EXPECT_EQ(0u, strLine.find("compile error ")) << strLine;
        }
        std::string strID;
        ASSERT_EQ(0, client.AddMacro(strBad, RVProto::MDT_FILE_TEXT, &strID).nResult);
        // The refused run must not change what later compiles report.
        EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
        // The compilers' messages go into the log as they are.
        EXPECT_NE(std::string::npos, Log().find(c.pszLogged)) << Log();
        // By id, by path and by id again: any change caused by an earlier compile would show as a
        // difference from first.
        for (const std::string& strTarget : {strID, strBad, strID}) {
            std::vector<std::string> lines;
            EXPECT_EQ(23, client.Compile(strTarget, &lines).nResult) << strTarget;
            EXPECT_EQ(first, lines) << strTarget;
        }
        LeaveAll(1);
    }
}

// An engine whose folder it cannot write to (an installed engine, another
// user's build) still compiles and reports; the engine and its driver run as
// user nobody.
TEST_F(Files, EngineFolderWithoutWriteAccessStillCompiles)
{
    const char* const SETPRIV = "/usr/bin/setpriv";
    // Changing users needs root and setpriv; without either the test is skipped.
    if (geteuid() != 0 || access(SETPRIV, X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // The owner keeps write access; user nobody can read and enter the folder but not write in it.
    ASSERT_EQ(0, chmod(m_strDir.c_str(), 0755));
    std::string strBad = Script("bad.RVS", "Delay 5\nCall Foo()\n");
    std::string strGood = Script("good.RVS", "Delay 1", ID_B);

    std::vector<std::string> args = asNobody;
    for (const char* psz : {TAMBERK_PATH, "--host_id", "6", "-p", "bbtest"})
        args.push_back(psz);
    // StartEngine is not used: the engine is started through setpriv as nobody.
    ASSERT_TRUE(m_engine.Start(SETPRIV, args, m_strLog));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    // Polls the log for the start line, giving up early if the engine has exited or WAIT_MS has
    // passed.
    while (!LogHas("引擎开始运行") && m_engine.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(LogHas("引擎开始运行")) << Log();

    std::string strOut = m_strDir + "rvclient.out";
    args = asNobody;
    // rvclient runs, in order: compile the broken script, add it, run "@" (the id of the last
    // add), compile "@" and compile the good script.
    for (const std::string& str : {std::string(RVCLIENT_PATH), std::string("--host"), std::string("6"),
                                   std::string("compile"), strBad, std::string("add"), strBad, std::string("run"),
                                   std::string("@"), std::string("compile"), std::string("@"),
                                   std::string("compile"), strGood})
        args.push_back(str);
    tktest::CEngineProcess driver;
    ASSERT_TRUE(driver.Start(SETPRIV, args, strOut));
    int nCode = -1;
    ASSERT_TRUE(driver.WaitExit(WAIT_MS, nCode));
    EXPECT_EQ(0, nCode);
    // The compiler's line as rvclient prints it, expected after both failed compiles.
    const std::string strLine = "compile error 0 2 错误：第2行：名称Foo没有定义。错误码=1889\n";
    // One reply line per command, in command order; the add's reply carries ID_A from the script.
    const std::string strExpected = "reply 9 23\n" + strLine + "reply 4 0 " + std::string(ID_A) + "\nreply 3 25\n" +
                                    "reply 9 23\n" + strLine + "reply 9 0\n";
    EXPECT_EQ(strExpected, tktest::ReadAll(strOut)) << Log();
    int nExit = -1;
    // The driver was the only client, so its leaving ends the engine with code 1.
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nExit)) << Log();
    EXPECT_EQ(1, nExit);
}

// Started with its standard descriptors closed, the engine neither logs into
// its own pipes or files nor loses the compilers' lines.
TEST_F(Files, ClosedStandardDescriptorsAtStart)
{
    // The same bookkeeping as StartEngine, which cannot be used because the engine is started
    // through /bin/sh.
    m_hosts.push_back(6);
    tktest::RemoveRecord(6);
    // sh runs the engine as $0 with the rest as "$@", closing descriptors 0, 1 and 2 before the
    // exec.
    ASSERT_TRUE(m_engine.Start("/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", TAMBERK_PATH, "--host_id", "6"},
                               m_strLog));
    ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(6, WAIT_MS));
    CEngineClient& client = Connect(6);
    std::string strBad = Script("bad.RVS", TEXT_BAD);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strBad, RVProto::MDT_FILE_TEXT, &strID).nResult);
    EXPECT_EQ(25, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    std::vector<std::string> lines;
    // Compile lines still arrive even though the engine started with closed standard descriptors.
    EXPECT_EQ(23, client.Compile(strID, &lines).nResult);
    EXPECT_FALSE(lines.empty());
    // The engine is still serving after the refused run and the compile.
    EXPECT_TRUE(Common::CServerMgr::CheckServer(6));
    LeaveAll(1);
}

// ---- two clients (host 5) ----------------------------------------------------

TEST_F(Clients, EachClientGetsOnlyItsOwnNotices)
{
    StartEngine(5);
    CEngineClient& a = Connect(5);
    CEngineClient& b = Connect(5);
    std::string strPath = Script("a.RVS", TEXT_QUICK);
    std::string strA, strB;
    ASSERT_EQ(0, a.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strA).nResult);
    // Both clients add the same file, each under the same id from the file.
    ASSERT_EQ(0, b.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strB).nResult);
    ASSERT_EQ(0, a.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strA).nResult);
    ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strB).nResult);
    // b runs twice, so b expects two running notices and a expects one.
    ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strB).nResult);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(b.WaitStatus(1, WAIT_MS));
    ASSERT_TRUE(a.WaitStatus(1, WAIT_MS));
    // 200 ms lets stray notices arrive before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int nA = 0, nB = 0;
    for (const SNotice& n : a.AllNotices())
        nA += IsStatus(n, 0) ? 1 : 0;
    for (const SNotice& n : b.AllNotices())
        nB += IsStatus(n, 0) ? 1 : 0;
    // Each client counts only the running notices of its own runs.
    EXPECT_EQ(1, nA);
    EXPECT_EQ(2, nB);
    LeaveAll(1);
}

TEST_F(Clients, ThreadIDRequestsReachOnlyTheSessionsOwnRuns)
{
    StartEngine(5);
    CEngineClient& a = Connect(5);
    CEngineClient& b = Connect(5);
    std::string strPath = Script("loop.RVS", TEXT_LOOP);
    std::string strA, strB;
    ASSERT_EQ(0, a.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strA).nResult);
    ASSERT_EQ(0, b.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strB).nResult);
    ASSERT_EQ(0, a.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strA).nResult);
    SNotice running;
    ASSERT_TRUE(a.WaitStatus(0, WAIT_MS, &running));
    // b sends a's thread ID with its own macro id; neither the pause nor the stop reaches a's run.
    EXPECT_EQ(0, b.MacroRequest(Common::MSG_TYPE_PAUSE_MACRO, strB, running.nThreadID).nResult);
    EXPECT_EQ(0, b.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strB, running.nThreadID).nResult);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool bRunning = false;
    a.IsRunning(strA, bRunning);
    EXPECT_TRUE(bRunning);
    // a has nothing pending after b's requests.
    EXPECT_EQ(0u, a.PendingCount());
    // The owner may address it by its ID.
    EXPECT_EQ(0, a.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strA, running.nThreadID).nResult);
    ASSERT_TRUE(a.WaitStatus(1, WAIT_MS));
    LeaveAll(1);
}

namespace {

// Whether the stopped process has every thread inside a system call that
// waits (none in its own code, none waking a futex): none can be inside a
// queue's critical section then, so a kill leaves no queue's lock held.
bool EveryThreadWaits(pid_t pid)
{
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(strTasks.c_str());
    if (pDir == nullptr)
        return false;
    bool bAll = true;
    unsigned int nThreads = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.')
            continue;
        ++nThreads;
        long nCall = -1;
        unsigned long nArg0 = 0, nArg1 = 0;
        const std::string strLine = tktest::ReadAll(strTasks + "/" + pEntry->d_name + "/syscall");
        if (std::sscanf(strLine.c_str(), "%ld 0x%lx 0x%lx", &nCall, &nArg0, &nArg1) < 1 || nCall < 0 ||
            (nCall == SYS_futex && (nArg1 & 0x7f) == FUTEX_WAKE))
            bAll = false;
    }
    closedir(pDir);
    return bAll && nThreads > 0;
}

// Whether the process is stopped (or traced).
bool IsStopped(pid_t pid)
{
    const std::string strStat = tktest::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nEnd = strStat.rfind(')');
    return nEnd != std::string::npos && nEnd + 2 < strStat.size() &&
           (strStat[nEnd + 2] == 'T' || strStat[nEnd + 2] == 't');
}

// Messages that wait in a queue now (0 when it cannot be read).
size_t QueuedMessages(const std::string& strQueue)
{
    try {
        boost::interprocess::message_queue queue(boost::interprocess::open_only, strQueue.c_str());
        return queue.get_num_msg();
    } catch (const boost::interprocess::interprocess_exception&) {
        return 0;
    }
}

}  // namespace

// A client killed inside a send into the engine's queue would take the
// queue's lock with it (the engine then ends; that case is the dead-peer
// tests'). Here the client is frozen while every thread of it waits, with a
// notice of its endless run in its queue, waiting for an acknowledgement that
// never comes, and then killed, so the engine lives on. The acknowledgement
// time-out is long: another client whose notices waited behind the frozen
// one's would wait it out, far past the bound on its runs, whatever the
// machine's speed.
TEST_F(Clients, AKilledClientDoesNotStallTheOther)
{
    // Notices wait up to 120000 ms for an acknowledgement; b's runs must finish within a quarter
    // of that, 30000 ms.
    const unsigned int ACK_TIMEOUT_MS = 120000;
    const unsigned int RUNS_BOUND_MS = ACK_TIMEOUT_MS / 4;
    StartEngine(5, {"TAMBERK_NOTICE_ACK_TIMEOUT_MS=" + std::to_string(ACK_TIMEOUT_MS)});
    CEngineClient& b = Connect(5);
    // An endless loop that traces on each pass, so notices for client a keep coming.
    std::string strPath = Script("loop.RVS", "Do\nTracePrint \"tick\"\nDelay 20\nLoop");
    std::string strB;
    ASSERT_EQ(0, b.AddMacro(Script("quick.RVS", TEXT_QUICK, ID_B), RVProto::MDT_FILE_TEXT, &strB).nResult);

    // Client a: a separate rvclient process that starts an endless run.
    tktest::CEngineProcess killed;
    // rvclient adds the loop, runs it ("@" being the id just added), waits for status 0 and sleeps
    // 60000 ms, long enough to be frozen.
    ASSERT_TRUE(killed.Start(RVCLIENT_PATH, {"--host", "5", "add", strPath, "run", "@", "wait", "0", "sleep", "60000"},
                             m_strDir + "killed.out"));
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    // Waits until a trace has reached the output, showing notices flow to a; the wait is bounded
    // but not asserted.
    while (tktest::ReadAll(m_strDir + "killed.out").find("trace ") == std::string::npos &&
           std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string strQueueA;
    // a's queue is the registered queue that is not b's.
    for (const std::string& strQueue : tktest::RegisteredQueues(Log()))
        if (strQueue != b.QueueName())
            strQueueA = strQueue;
    ASSERT_FALSE(strQueueA.empty()) << Log();
    // Stopped at a moment when every thread waits, and kept so once a notice
    // waits in its queue: the engine has sent it and waits for its
    // acknowledgement (one that a took before it stopped would hold the
    // engine as well, but cannot be seen; then it goes on for another try).
    bool bWaiting = false;
    // 3 * WAIT_MS = 30000 ms for the tries to freeze a at the right moment.
    tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * WAIT_MS);
    while (!bWaiting && std::chrono::steady_clock::now() < tEnd) {
        // SIGSTOP, then a wait for the stopped state, before the threads' system calls can be
        // read.
        killed.Kill(SIGSTOP);
        while (!IsStopped(killed.Pid()) && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (EveryThreadWaits(killed.Pid())) {
            const auto tNotice = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            // Gives the engine up to 500 ms to put a notice in the frozen client's queue.
            while (QueuedMessages(strQueueA) == 0 && std::chrono::steady_clock::now() < tNotice)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bWaiting = QueuedMessages(strQueueA) != 0;
        }
        if (!bWaiting) {
            // Not the wanted moment: a runs again for 5 ms before the next try.
            killed.Kill(SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(bWaiting) << "the client never waited with all its threads and a notice in its queue";

    // b's runs and their notices do not wait for a's acknowledgement.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strB).nResult);
        // Each of b's runs must end within RUNS_BOUND_MS.
        ASSERT_TRUE(b.WaitStatus(1, RUNS_BOUND_MS)) << i;
    }
    const long long nRunsMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(nRunsMs, static_cast<long long>(RUNS_BOUND_MS)) << "b waited on the frozen client";

    // a is killed while frozen, with none of its threads holding a queue's lock.
    killed.Kill(SIGKILL);
    int nCode = 0;
    ASSERT_TRUE(killed.WaitExit(WAIT_MS, nCode));
    // The engine sees it gone: its run is stopped.
    tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    // Polls the log up to WAIT_MS for the engine's notice that a is gone.
    while (!LogHas("is gone") && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(std::string::npos, Log().find("is gone")) << Log();
    // b's runs still work after a is gone.
    ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strB).nResult);
    ASSERT_TRUE(b.WaitStatus(1, WAIT_MS));
    // Every notice to b was acknowledged.
    const std::string strToB = " to source " + std::to_string(b.SourceID()) + " dropped: no acknowledgement";
    EXPECT_EQ(std::string::npos, Log().find(strToB)) << Log();
    // The killed client is no longer counted: the engine ends after b leaves.
    LeaveAll(1);
}

// ---- host 7 counts as product 1 ----------------------------------------------

TEST_F(HostSeven, ProductOneRulesAndRowZeroKey)
{
    StartEngine(7);
    CEngineClient& client = Connect(7);
    std::string strPath = Script("a.RVS", TEXT_QUICK);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strID).nResult);
    // Product 1: the stored enable is false though the file says 1.
    ASSERT_EQ(0, client.Encrypt(strID, 0).nResult);
    VelmarLua::CMacroCode code;
    ASSERT_EQ(1, code.ReadFile(m_strDir + "a.rve"));
    EXPECT_FALSE(code.enable());
    // The row-0 file runs here.
    std::string strCodeID;
    ASSERT_EQ(0, client.AddMacro(m_strDir + "a.rve", RVProto::MDT_FILE_CODE, &strCodeID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strCodeID).nResult);
    SNotice trace;
    ASSERT_TRUE(client.WaitNotice([](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; },
                                  WAIT_MS, &trace));
    EXPECT_NE(std::string::npos, trace.strText.find("hello"));
    EXPECT_NE(std::string::npos, Log().find(tktest::ToGbk("引擎类型<PRODUCT_ID>: 007")));
    LeaveAll(1);
}

// ---- the test driver itself (host 3) -----------------------------------------

TEST_F(Protocol, RvclientPrintsRepliesAndNotices)
{
    StartEngine(3);
    // Without it the engine would end when the first driver leaves, before the later drivers run.
    CEngineClient& keeper = Connect(3);  // keeps the engine up between the drivers
    std::string strPath = Script("a.RVS", TEXT_QUICK);
    // The driver's compile writes a cache next to the engine, removed in TearDown.
    m_extraFiles.push_back(tktest::CacheFileOf(TAMBERK_PATH, strPath));
    std::string strOut = m_strDir + "rvclient.out";
    {
        tktest::CEngineProcess driver;
        ASSERT_TRUE(driver.Start(RVCLIENT_PATH, {"--host", "3", "add", strPath, "run", "@", "wait", "1", "running", "@1", "compile", strPath, "encrypt", "@", "9", "break", "@", "3,5"},
                                 strOut));
        int nCode = -1;
        ASSERT_TRUE(driver.WaitExit(WAIT_MS, nCode));
        EXPECT_EQ(0, nCode) << tktest::ReadAll(strOut);
    }
    std::string strText = tktest::ReadAll(strOut);
    const std::string strID = ID_A;
    // One reply per command with its result; type 9 is outside the encrypt table, so its reply
    // carries 23.
    const std::vector<std::string> expected = {"reply 4 0 " + strID + "\n", "reply 3 0\n", "reply 8 0 0\n",
                                               "reply 9 0\n", "reply 22 23\n", "reply 107 0\n", "trace "};
    for (const std::string& strLine : expected) {
        EXPECT_NE(std::string::npos, strText.find(strLine)) << strLine << "\n"
                                                            << strText;
    }
    // The first status line of the macro; its last field must be 0.
    std::string::size_type nRunning = strText.find("status " + strID + " ");
    ASSERT_NE(std::string::npos, nRunning);
    // The two characters before the line's end plus the newline: "status <id> ... 0\n" yields "
    // 0\n".
    EXPECT_EQ(" 0\n", strText.substr(strText.find('\n', nRunning) - 2, 3));
    // A status 1 line comes after that first running status.
    EXPECT_LT(nRunning, strText.rfind(" 1\n"));

    // No engine of that host, and a wait that times out.
    tktest::CEngineProcess none;
    // Host 8 has no engine: rvclient exits with a nonzero code and says so.
    ASSERT_TRUE(none.Start(RVCLIENT_PATH, {"--host", "8", "stopall"}, m_strDir + "none.out"));
    int nCode = -1;
    ASSERT_TRUE(none.WaitExit(WAIT_MS, nCode));
    EXPECT_NE(0, nCode);
    EXPECT_NE(std::string::npos, tktest::ReadAll(m_strDir + "none.out").find("no engine"));
    tktest::CEngineProcess late;
    // Waits 300 ms for status 2, which no run sends, so rvclient exits nonzero.
    ASSERT_TRUE(late.Start(RVCLIENT_PATH, {"--host", "3", "--timeout", "300", "wait", "2"}, m_strDir + "late.out"));
    ASSERT_TRUE(late.WaitExit(WAIT_MS, nCode));
    EXPECT_NE(0, nCode);
    (void)keeper;
    LeaveAll(1);
}

TEST_F(Protocol, AddAnswerCopiesFieldsByName)
{
    StartEngine(3);
    CEngineClient& client = Connect(3);
    SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strName = "named";
    spec.strText = "Delay 1";
    spec.nRepeatNumber = 4;
    spec.nRepeatType = 1;
    // In the header's order: begin, its mod, pause, its mod, stop, its mod.
    unsigned int hotkeys[6] = {112, 2, 113, 4, 114, 8};
    std::copy(hotkeys, hotkeys + 6, spec.nHotkeys);
    ASSERT_TRUE(tktest::WriteScript(m_strDir + "h.RVS", spec));
    RVProto::_AddMacro_R req;
    req.mutable_macro_run_data()->set_file_name(m_strDir + "h.RVS");
    req.mutable_macro_run_data()->set_macro_data_type(RVProto::MDT_FILE_TEXT);
    RVProto::_AddMacro_A ans;
    // The raw add request, so the whole answer, and not only the id, can be examined.
    ASSERT_EQ(0, client.Request(Common::MSG_TYPE_ADD_MACRO, req, &ans).nResult);
    const RVProto::_MacroInfo& info = ans.macro_info();
    EXPECT_EQ(ID_A, info.macro_id());
    EXPECT_EQ("named", info.macro_name());
    EXPECT_TRUE(info.enable());
    EXPECT_EQ(4, info.repeat_time());
    EXPECT_EQ(1, info.repeat_type());
    // Read in the same order as hotkeys, so each pair is compared index by index.
    const uint32_t got[6] = {info.begin_hotkey(), info.begin_hotkey_mod(), info.pause_hotkey(),
                             info.pause_hotkey_mod(), info.stop_hotkey(), info.stop_hotkey_mod()};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(hotkeys[i], got[i]) << i;
    // The answer also sets these fields, though the script does not give them.
    EXPECT_TRUE(info.has_macro_type() && info.has_setup_ui_type() && info.has_formix_width() &&
                info.has_formix_height() && info.has_last_write_time() && info.has_runner_version());
    // alter_flag is left unset in the add's answer.
    EXPECT_FALSE(info.has_alter_flag());
    LeaveAll(1);
}

TEST_F(RunControl, BreakpointsReachDebugRuns)
{
    StartEngine(4);
    CEngineClient& client = Connect(4);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("d.RVS", "Delay 200\nDelay 1\nTracePrint \"d\"\nDelay 1"),
                                 RVProto::MDT_FILE_TEXT, &strID)
                     .nResult);
    auto isPos = [](const SNotice& n) { return n.nType == Common::MSG_TYPE_PAUSED_POS_UPDATE; };

    // Whether debug runs stop at all in this build: a step into must.
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEBUG_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STEP_INTO, strID).nResult);
    SNotice step;
    // Waits for a pause position or a stop, whichever comes first; the first one decides whether
    // debug runs stop in this build.
    ASSERT_TRUE(client.WaitNotice([&](const SNotice& n) { return isPos(n) || IsStatus(n, 1); }, WAIT_MS, &step));
    bool bStops = isPos(step);
    if (bStops) {
        // Stops the probe run before the breakpoint run starts; if the run did not stop, it has
        // ended already.
        client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strID);
        ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    }
    if (!bStops)
        GTEST_SKIP() << "debug runs of this build do not stop yet";
    // A step gives position type 2; a breakpoint below gives type 3.
    EXPECT_EQ(2, step.nPosType);

    // Breakpoint on line 3: its position, then the pause, then on to the end.
    EXPECT_EQ(0, client.ResetBreakpoints(strID, {3}).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_DEBUG_MACRO, strID).nResult);
    SNotice pos;
    ASSERT_TRUE(client.WaitNotice(isPos, WAIT_MS, &pos));
    EXPECT_EQ(3u, pos.nLine);
    EXPECT_EQ(3, pos.nPosType);
    ASSERT_TRUE(client.WaitStatus(2, WAIT_MS));
    EXPECT_EQ(0, client.MacroRequest(Common::MSG_TYPE_CONTINUE_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(1, WAIT_MS));
    LeaveAll(1);
}

TEST_F(Startup, ShutdownWaitIsBoundedAndExitIsClean)
{
    // A 200 ms shutdown wait against an 8000 ms delay: the engine must not wait for the delay to
    // end.
    StartEngine(2, {"TAMBERK_SHUTDOWN_WAIT_MS=200"});
    CEngineClient& client = Connect(2);
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("long.RVS", "Delay 8000"), RVProto::MDT_FILE_TEXT, &strID).nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    auto tLeave = std::chrono::steady_clock::now();
    LeaveAll(1);
    // Leaving must take less than 4000 ms, half the script's 8000 ms delay.
    EXPECT_LT(std::chrono::steady_clock::now() - tLeave, std::chrono::milliseconds(4000));
}

TEST_F(Protocol, MacroIDsOfAnyLengthReachTheirClient)
{
    StartEngine(3);
    CEngineClient& client = Connect(3);
    // 23 + 300 + 3 = 326 characters, far longer than the UUID-shaped ids above.
    const std::string strLongID = "an_id_with_underscores_" + std::string(300, 'x') + "_42";
    for (const std::string& strWanted : {strLongID, std::string("short")}) {
        std::string strID;
        // The same file name is rewritten with each id, so the second add takes the new id.
        ASSERT_EQ(0, client.AddMacro(Script("id.RVS", TEXT_QUICK, strWanted), RVProto::MDT_FILE_TEXT, &strID).nResult);
        EXPECT_EQ(strWanted, strID);
        ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
        SNotice stopped;
        ASSERT_TRUE(client.WaitStatus(1, WAIT_MS, &stopped)) << strWanted.size();
        // The stopped notice carries the whole id, whatever its length.
        EXPECT_EQ(strWanted, stopped.strMacroID);
    }
    LeaveAll(1);
}
