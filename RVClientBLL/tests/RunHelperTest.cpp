// The engine client: its request records, its notices and observers, the
// registration with an engine of the test's own over the real messaging
// layer, the bounded start and the detached engine start.

#include "EngineSpawn.h"
#include "RVRunHelper.h"

#include "DOVivoze.pb.h"
#include "Encrypt.h"
#include "MessageUnitServer.h"
#include "MsgDefine.h"
#include "MsgPack.h"
#include "ServerMgr.h"
#include "crypto/CipherLib.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

using RVClient::CRVRunHelper;

namespace {

// One request as the hook saw it: its message id and the request record serialized to bytes, so
// each test can parse the entry back into whatever record type it expects at that position.
struct SSent {
    unsigned char nMsgID;
    std::string strRequest;
};

// Plays the engine at the level of records.
class RequestTest : public ::testing::Test {
protected:
    // Every request the singleton client makes while this hook is set is appended to sent. The
    // hook fills the answer through answerFill when both exist, and returns nResult, so a test
    // sets nResult to 0 for success or to an engine error code for failure.
    void SetUp() override {
        CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message& request, google::protobuf::Message* answer) {
                sent.push_back({id, request.SerializePartialAsString()});
                if (answer && answerFill)
                    answerFill(*answer);
                return nResult;
            });
    }
    // The client is a process-wide singleton, so a hook left set would keep pointing at this
    // destroyed fixture and would capture the requests of later tests.
    void TearDown() override { CRVRunHelper::GetInstance().SetRequestHook(nullptr); }

    std::vector<SSent> sent;
    int nResult = 0;
    // The client hands the hook an answer record of the request's own answer type, so each fill
    // must cast to the answer type that matches the call being tested.
    std::function<void(google::protobuf::Message&)> answerFill;
};

TEST_F(RequestTest, AddMacroSendsTheFileKindAndCopiesTheAnswer) {
    answerFill = [](google::protobuf::Message& m) {
        auto& a = static_cast<RVProto::_AddMacro_A&>(m);
        a.mutable_macro_info()->set_macro_id("id-1");
        a.mutable_macro_info()->set_run_once(true);
        // This value is wider than 16 bits; the check below expects 0x2345, the low 16 bits of
        // 0x12345, in the copied info.
        a.mutable_macro_info()->set_begin_hotkey(0x12345);
        a.mutable_macro_info()->set_formix_height(22);
    };
    CRVRunHelper::SMacroSimple info;
    ASSERT_TRUE(CRVRunHelper::GetInstance().AddMacro("/s/a.RVS", 0, info));
    EXPECT_EQ("id-1", info.macro_id);
    // run_once set to true in the answer arrives as 1 in the simple info.
    EXPECT_EQ(1, info.run_once);
    EXPECT_EQ(0x2345, info.begin_hotkey);
    EXPECT_EQ(22, info.formix_height);
    ASSERT_TRUE(CRVRunHelper::GetInstance().AddMacro("/s/b.RVX", 1, info));

    // Both successful calls produce a record each, in call order.
    ASSERT_EQ(2u, sent.size());
    RVProto::_AddMacro_R text, code;
    ASSERT_TRUE(text.ParseFromString(sent[0].strRequest));
    ASSERT_TRUE(code.ParseFromString(sent[1].strRequest));
    EXPECT_EQ(4, sent[0].nMsgID);
    EXPECT_EQ("/s/a.RVS", text.macro_run_data().file_name());
    // The second argument of AddMacro selects the data kind: 0 gave MDT_FILE_TEXT and 1 gave
    // MDT_FILE_CODE.
    EXPECT_EQ(RVProto::MDT_FILE_TEXT, text.macro_run_data().macro_data_type());
    EXPECT_EQ(RVProto::MDT_FILE_CODE, code.macro_run_data().macro_data_type());
    // The info argument only receives the answer; nothing of it is sent.
    EXPECT_FALSE(text.has_macro_info());

    // With a failing result code, AddMacro returns false and leaves the caller's info untouched,
    // so a failed add cannot overwrite fields the caller already holds.
    nResult = Common::ERROR_CODE_ADD_MACRO_FAILED;
    CRVRunHelper::SMacroSimple untouched;
    untouched.macro_id = "kept";
    EXPECT_FALSE(CRVRunHelper::GetInstance().AddMacro("/s/c.RVS", 0, untouched));
    EXPECT_EQ("kept", untouched.macro_id);
}

TEST_F(RequestTest, CompileKeepsDiagnosticsOfAFailedCompileInReverse) {
    answerFill = [](google::protobuf::Message& m) {
        auto& a = static_cast<RVProto::_CompileMacro_A&>(m);
        a.add_compile_result()->set_line_num(3);
        a.add_compile_result()->set_line_num(9);
    };
    nResult = Common::ERROR_CODE_COMPILE_FAILED;
    std::list<CRVRunHelper::SCompileResult> results(1);
    results.front().line_num = 100;
    EXPECT_FALSE(CRVRunHelper::GetInstance().CompileMacro("/s/a.RVS", results));
    // Three entries, in the order 9, 3, 100: each diagnostic is put at the front, which reverses
    // the answer's order and leaves older entries behind.
    ASSERT_EQ(3u, results.size());
    auto it = results.begin();
    EXPECT_EQ(9u, (it++)->line_num);
    EXPECT_EQ(3u, (it++)->line_num);
    EXPECT_EQ(100u, it->line_num);

    // A different failure code: the answer still carries two diagnostics, but the size stays 3, so
    // diagnostics are taken only on ERROR_CODE_COMPILE_FAILED.
    nResult = Common::ERROR_CODE_RUN_MACRO_FAILED;
    EXPECT_FALSE(CRVRunHelper::GetInstance().CompileMacro("/s/a.RVS", results));
    EXPECT_EQ(3u, results.size());
}

TEST_F(RequestTest, RunControlRecords) {
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    EXPECT_TRUE(client.RunMacro("m"));
    EXPECT_TRUE(client.PauseMacro("m", 0x1ffffffffUL));
    EXPECT_TRUE(client.StopAllMacro(1));
    EXPECT_TRUE(client.StopAllMacro(2));
    EXPECT_TRUE(client.ResetBreakpoint("m", {4, 2}));
    nResult = Common::ERROR_CODE_RUN_MACRO_FAILED;
    // A failing run is still sent and recorded, which gives six records in all.
    EXPECT_FALSE(client.RunMacro("m"));

    ASSERT_EQ(6u, sent.size());
    // Run goes out as message id 3 and pause as 7.
    EXPECT_EQ(3, sent[0].nMsgID);
    RVProto::_PauseMacro_R pause;
    ASSERT_TRUE(pause.ParseFromString(sent[1].strRequest));
    EXPECT_EQ(7, sent[1].nMsgID);
    EXPECT_EQ(0xffffffffu, pause.thread_id());
    RVProto::_StopAllMacro_R one, two;
    ASSERT_TRUE(one.ParseFromString(sent[2].strRequest));
    ASSERT_TRUE(two.ParseFromString(sent[3].strRequest));
    EXPECT_TRUE(one.include_formix_threads());
    EXPECT_FALSE(two.include_formix_threads());
    RVProto::_ResetBreakpoint_R lines;
    ASSERT_TRUE(lines.ParseFromString(sent[4].strRequest));
    ASSERT_EQ(2, lines.line_num_size());
    EXPECT_EQ(4u, lines.line_num(0));
    // The debug request and the run request are the same bytes.
    RVProto::_Debug_R debug;
    debug.set_macro_id("m");
    EXPECT_EQ(debug.SerializeAsString(), sent[0].strRequest);
}

// One observer call. For a trace print, strMacroID holds id|file|message, dwThreadID holds the
// line, and nStatus is -1.
struct SCall {
    int nObserver;
    std::string strMacroID;
    unsigned long dwThreadID;
    int nStatus;
};

class CRecorder : public RVClient::CMacroObserver {
public:
    CRecorder(int id, std::vector<SCall>& calls, boost::mutex& mtx) : m_id(id), m_calls(calls), m_mtx(mtx) {}
    void OnStatusUpdate(std::string id, unsigned long thread, RVClient::RUNNING_STATUS status) override {
        // The delay comes before the lock, so a slow observer holds up delivery without blocking
        // the other recorder. The engine test uses it to show that the acknowledgement waits for
        // all observers.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
        boost::lock_guard<boost::mutex> lock(m_mtx);
        m_calls.push_back({m_id, id, thread, status});
    }
    void OnTracePrint(std::string id, std::string file, unsigned int line, std::string message) override {
        boost::lock_guard<boost::mutex> lock(m_mtx);
        m_calls.push_back({m_id, id + "|" + file + "|" + message, line, -1});
    }
    int m_nDelayMs = 0;

private:
    int m_id;
    std::vector<SCall>& m_calls;
    boost::mutex& m_mtx;
};

// Attaching the same observer again adds no second call; calls come in attach order; after
// detaching, nothing is called.
TEST(ObserverTest, AttachOnceEachInAttachOrder) {
    std::vector<SCall> calls;
    boost::mutex mtx;
    CRecorder first(1, calls, mtx), second(2, calls, mtx);
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    client.Attach(&first);
    client.Attach(&second);
    // This duplicate attach is ignored: the notice yields two calls, not three.
    client.Attach(&first);
    client.NotifyStatus("m", 5, RVClient::RUNNING_STATUS_PAUSED);
    client.Detach(&first);
    client.Detach(&second);
    // Both observers are detached now, so the size stays 2.
    client.NotifyStatus("m", 5, RVClient::RUNNING_STATUS_PAUSED);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(1, calls[0].nObserver);
    EXPECT_EQ(2, calls[1].nObserver);
    EXPECT_EQ(2, calls[1].nStatus);
}

// An engine of the test's own on the real messaging layer.
class CTestEngine {
public:
    // Generates an RSA key pair for Publish, then registers handlers for register, unregister, add
    // and run. Other message types get no handler and therefore no answer.
    CTestEngine() : m_unit(nullptr) {
        RandomState rs;
        R_RandomCreate(&rs);
        RsaKeyGenParams params = {512, 1};
        // A failed key generation only sets m_bKeys false; Publish then fails before it takes the
        // lock or writes a record.
        m_bKeys = R_GeneratePEMKeys(&m_pub, &m_priv, &params, &rs) == CIPHER_OK;
        R_RandomFinal(&rs);
        m_unit.RegFunMsgProc(Common::MSG_TYPE_REGISTER, [this](boost::shared_ptr<Common::CMsgPack> p) { OnRegister(p); });
        m_unit.RegFunMsgProc(Common::MSG_TYPE_UNREGISTER, [this](boost::shared_ptr<Common::CMsgPack> p) {
            // Drops the client's connection and counts the leave, so tests can wait for it.
            m_unit.DelConSrc(p->GetHead().source_id);
            ++m_nUnregistered;
        });
        // Answers each add with an empty reply whose head is the request's own; the gone-engine
        // test shows the client takes this as success.
        m_unit.RegFunMsgProc(Common::MSG_TYPE_ADD_MACRO, [this](boost::shared_ptr<Common::CMsgPack> p) {
            ++m_nAdds;
            boost::shared_ptr<Common::CMsgPack> reply(new Common::CMsgPack);
            reply->SetHead(&p->GetHead());
            reply->GetHead().total_len = 0;
            m_unit.SendAck(p->GetHead().source_id, reply);
        });
        // Decrypts with the key the sender registered and records the macro id and sender. It
        // always replies ERROR_CODE_RUN_MACRO_FAILED, so RunMacro returns false even though the
        // request arrived. A request that cannot be decrypted gets no reply.
        m_unit.RegFunMsgProc(Common::MSG_TYPE_RUN_MACRO, [this](boost::shared_ptr<Common::CMsgPack> p) {
            std::string key;
            RVProto::_RunMacro_R request;
            if (!m_unit.GetPrivateKey(p->GetHead().source_id, key) || !p->GetDataDES(request, key.c_str()))
                return;
            m_lastRunID = request.macro_id();
            m_nLastSource = p->GetHead().source_id;
            boost::shared_ptr<Common::CMsgPack> reply(new Common::CMsgPack);
            reply->SetHead(&p->GetHead());
            reply->GetHead().total_len = 0;
            reply->GetHead().result = Common::ERROR_CODE_RUN_MACRO_FAILED;
            m_unit.SendAck(p->GetHead().source_id, reply);
        });
    }
    // The && order matters: without keys nothing is acquired, and the record is written only once
    // the host's engine lock is held.
    bool Publish(unsigned host) {
        Common::CServerMgr::SServerData rec;
        // Zeroing first leaves every unused byte zero; copying at most size-1 bytes keeps msg_name
        // terminated.
        std::memset(&rec, 0, sizeof(rec));
        rec.process_id = getpid();
        std::strncpy(rec.msg_name, m_unit.GetMsgName().c_str(), sizeof(rec.msg_name) - 1);
        std::memcpy(rec.public_key, &m_pub, sizeof(m_pub));
        std::string error;
        return m_bKeys && m_lock.Acquire(host, error) && Common::CServerMgr::SetSrvData(host, rec);
    }
    // A notice as the engine's send worker sends it: a synchronous call.
    template <typename TRecord>
    int Notice(unsigned char id, const TRecord& record) {
        // Before registration m_nClient is 0 and no key is found. After it, the record is
        // encrypted with the key the client sent when it registered.
        std::string key;
        m_unit.GetPrivateKey(m_nClient, key);
        boost::shared_ptr<Common::CMsgPack> pack(new Common::CMsgPack), reply(new Common::CMsgPack);
        pack->GetHead().msg_type = id;
        pack->SetDataDES(record, key.c_str());
        // Returns only after the client has handled the notice, which is what lets the tests time
        // the observers.
        return m_unit.SendSync(m_nClient, pack, reply);
    }
    Common::CMessageUnitServer m_unit;
    Common::CEngineLock m_lock;
    // The source id given to the client at registration; it stays 0 until a registration succeeds.
    unsigned m_nClient = 0;
    std::atomic<int> m_nUnregistered{0};
    std::atomic<int> m_nAdds{0};
    std::string m_lastRunID;
    unsigned m_nLastSource = 0;

private:
    // The registration arrives RSA-encrypted under the published public key. The engine keeps the
    // client's key and queue name, opens a connection to that queue, and answers with the new
    // source id, encrypted with the client's own key. A failed decrypt or parse gets no answer.
    void OnRegister(boost::shared_ptr<Common::CMsgPack> p) {
        unsigned int len = 0;
        // Decrypts in place: the same buffer is input and output, and len receives the length of
        // the plain data.
        if (!VoveDer::CEncrypt::RSAPrivateDecrypt(p->GetData().get(), p->GetHead().total_len, p->GetData().get(), len,
                                                  reinterpret_cast<const char*>(&m_priv)))
            return;
        RVProto::_Register_R request;
        if (!request.ParsePartialFromArray(p->GetData().get(), static_cast<int>(len)))
            return;
        m_strKeySeen = request.private_key();
        m_strClientQueue = request.msg_name();
        // The id returned here is the source id that later requests from the client carry.
        m_nClient = m_unit.AddConSrc(request.msg_name().c_str(), request.private_key().c_str());
        RVProto::_Register_A answer;
        answer.set_source_id(m_nClient);
        boost::shared_ptr<Common::CMsgPack> reply(new Common::CMsgPack);
        reply->SetHead(&p->GetHead());
        reply->SetDataDES(answer, request.private_key().c_str());
        m_unit.SendAck(m_nClient, reply);
    }
    RsaPublicKey m_pub;
    RsaPrivateKey m_priv;
    bool m_bKeys = false;

public:
    // The client's key as received; the engine test expects 8 characters.
    std::string m_strKeySeen;
    std::string m_strClientQueue;
};

// Several host ids per process, never shared with a test process of a
// neighbouring pid running at the same time.
unsigned UniqueHostID(unsigned nIndex = 0) {
    // Worked example: for pid 12345, 12345 & 0x3fffff is 12345; shifted left by 2 that is 49380;
    // adding 0x40000000 gives 1073791204, and index 2 gives 1073791206. The index is masked to
    // 0..3, so there are four ids per process. Two pids collide only if they agree in their low 22
    // bits.
    return 0x40000000u + ((static_cast<unsigned>(getpid()) & 0x3fffff) << 2) + (nIndex & 3);
}

// Engine records are never removed by their writers; the test removes its own.
struct SRecordCleanup {
    explicit SRecordCleanup(unsigned host) : m_host(host) {}
    // Removes the host's segment and lock objects, so later runs do not find a stale record under
    // the same host id.
    ~SRecordCleanup() {
        boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(m_host).c_str());
        boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetLockName(m_host).c_str());
    }
    unsigned m_host;
};

// A fresh test engine published on host and the client started on it (an
// engine is alive: nothing is started); null when either fails.
std::unique_ptr<CTestEngine> StartOnATestEngine(unsigned host) {
    // The engine publishes before the client starts, so the start finds a live record instead of
    // launching the nonexistent path.
    std::unique_ptr<CTestEngine> engine(new CTestEngine);
    if (!engine->Publish(host))
        return nullptr;
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    client.SetStartWait(2000);
    // The product id is the host cast to PRODUCT_ID; its int base lets a value outside the listed
    // names stand as a value.
    if (!client.StartServer("/nonexistent/Tamberk", "/x/Ravlin", static_cast<RVClient::PRODUCT_ID>(host)))
        return nullptr;
    return engine;
}

TEST(EngineTest, RegistersServesNoticesAndLeaves) {
    CTestEngine engine;
    const unsigned host = UniqueHostID();
    SRecordCleanup cleanup(host);
    ASSERT_TRUE(engine.Publish(host));

    CRVRunHelper& client = CRVRunHelper::GetInstance();
    client.SetStartWait(2000);
    // An engine is alive: nothing is started (the path would fail).
    ASSERT_TRUE(client.StartServer("/nonexistent/Tamberk", "/x/Ravlin", static_cast<RVClient::PRODUCT_ID>(host)));
    EXPECT_NE(0u, engine.m_nClient);
    // The registration delivered the client's key, 8 characters long.
    EXPECT_EQ(8u, engine.m_strKeySeen.size());

    // A request carries the source id from the registration.
    EXPECT_FALSE(client.RunMacro("macro-7"));
    // The run reached the engine and was decrypted with the registered key, and its source equals
    // the id given at registration.
    EXPECT_EQ("macro-7", engine.m_lastRunID);
    EXPECT_EQ(engine.m_nClient, engine.m_nLastSource);

    std::vector<SCall> calls;
    boost::mutex mtx;
    CRecorder first(1, calls, mtx), second(2, calls, mtx);
    // The first observer sleeps 150 ms on each status notice.
    first.m_nDelayMs = 150;
    client.Attach(&first);
    client.Attach(&second);
    RVProto::_NoticeMacroStatus_R status;
    status.set_macro_id("macro-7");
    status.set_macro_status(2);
    status.set_thread_id(77);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, engine.Notice(Common::MSG_TYPE_STATUS_UPDATE, status));
    // The acknowledgement came only after both observers had returned.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    {
        boost::lock_guard<boost::mutex> lock(mtx);
        // Both observers ran, in attach order, even though the first was delayed.
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(1, calls[0].nObserver);
        EXPECT_EQ(2, calls[1].nObserver);
        EXPECT_EQ("macro-7", calls[1].strMacroID);
        EXPECT_EQ(77ul, calls[1].dwThreadID);
        EXPECT_EQ(RVClient::RUNNING_STATUS_PAUSED, calls[1].nStatus);
    }
    RVProto::_TracePrint_R trace;
    trace.set_file_path("owner");
    trace.set_line_num(12);
    trace.set_message("hello");
    first.m_nDelayMs = 0;
    // The trace has no macro id, so the recorded text starts with "|".
    EXPECT_EQ(0, engine.Notice(Common::MSG_TYPE_TRACE_PRINT, trace));
    {
        boost::lock_guard<boost::mutex> lock(mtx);
        // Four calls: two for the status notice and two for the trace.
        ASSERT_EQ(4u, calls.size());
        EXPECT_EQ("|owner|hello", calls[3].strMacroID);
        EXPECT_EQ(12ul, calls[3].dwThreadID);
    }
    client.Detach(&first);
    client.Detach(&second);

    client.StopServer();
    client.StopServer();
    // Polls for up to 200 × 5 ms = 1 s, then waits 50 ms more so that a second unregister would
    // also be counted.
    for (int i = 0; i < 200 && engine.m_nUnregistered.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, engine.m_nUnregistered.load());
    // Left: requests fail at once, with no connection.
    EXPECT_FALSE(client.RunMacro("macro-7"));
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, client.GetLastError());
}

// The engine goes away while a request waits and a script runs: the client
// notices within 2 s, the waiting request ends, the running script is
// reported stopped, the handler is told once, a new request fails at once,
// and the next run starts a fresh engine and announces the scripts again.
TEST(EngineTest, GoneEngineIsNoticedAndTheNextRunStartsAFreshOne) {
    const unsigned host = UniqueHostID(2);
    SRecordCleanup cleanup(host);
    std::unique_ptr<CTestEngine> engine = StartOnATestEngine(host);
    ASSERT_TRUE(engine);
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    CRVRunHelper::SMacroSimple info;
    // This script is known to the client and must be announced again to the fresh engine later.
    EXPECT_TRUE(client.AddMacro("/s/gone.RVS", 0, info));

    std::vector<SCall> calls;
    boost::mutex mtx;
    CRecorder observer(1, calls, mtx);
    client.Attach(&observer);
    RVProto::_NoticeMacroStatus_R status;
    status.set_macro_id("macro-run");
    status.set_macro_status(RVClient::RUNNING_STATUS_RUNNING);
    // A running status makes macro-run a running script, which the engine's loss must later report
    // as stopped.
    ASSERT_EQ(0, engine->Notice(Common::MSG_TYPE_STATUS_UPDATE, status));

    std::atomic<int> nGone{0};
    client.SetEngineGoneHandler([&] { ++nGone; });
    // A request the engine never answers (no handler for it).
    std::atomic<bool> bDone{false};
    // The test engine has no handler for stop, so this request waits until the engine goes away.
    std::thread waiting([&] {
        client.StopMacro("macro-run", 0);
        bDone = true;
    });
    // Gives the stop request 100 ms to be in flight before the engine is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto gone = std::chrono::steady_clock::now();
    engine.reset();  // its queue and its hold on it go
    waiting.join();
    // The join returning within 2 s shows the waiting request ended when the engine went.
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(2));
    // Polls for up to 400 × 5 ms = 2 s for the handler.
    for (int i = 0; i < 400 && nGone.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, nGone.load());
    EXPECT_TRUE(client.EngineGone());
    {
        boost::lock_guard<boost::mutex> lock(mtx);
        ASSERT_FALSE(calls.empty());
        // The last observer call is the client's own stopped report for the running script.
        EXPECT_EQ("macro-run", calls.back().strMacroID);
        EXPECT_EQ(RVClient::RUNNING_STATUS_STOPPED, calls.back().nStatus);
    }
    auto before = std::chrono::steady_clock::now();
    // With the engine gone, a request fails in well under 500 ms instead of waiting.
    EXPECT_FALSE(client.PauseMacro("macro-run", 0));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    // The next run: the restart hook brings up a fresh engine, the script is
    // announced to it again, then the run goes out.
    std::unique_ptr<CTestEngine> fresh;
    // The hook must bring up an engine and start the client on it; its bool result tells the
    // client whether that worked.
    client.SetRestartHook([&] {
        fresh.reset(new CTestEngine);
        return fresh->Publish(host) &&
               client.StartServer("/nonexistent/Tamberk", "/x/Ravlin", static_cast<RVClient::PRODUCT_ID>(host));
    });
    // The gone state makes this run call the restart hook, announce the script again, then send
    // the run, which the fresh engine refuses.
    EXPECT_FALSE(client.RunMacro("macro-run"));  // the test engine refuses every run
    ASSERT_TRUE(fresh);
    EXPECT_EQ("macro-run", fresh->m_lastRunID);
    EXPECT_GE(fresh->m_nAdds.load(), 1);
    EXPECT_FALSE(client.EngineGone());

    client.Detach(&observer);
    client.SetEngineGoneHandler(nullptr);
    client.SetRestartHook(nullptr);
    // Clears the singleton's hooks and handlers so later tests see none of them.
    client.StopServer();
}

// The editor leaves after its engine went: its queue (and the queue's bell)
// goes at once, not only when the process ends.
TEST(EngineTest, LeavingAfterTheEngineWentRemovesTheClientsQueue) {
    const unsigned host = UniqueHostID(1);
    SRecordCleanup cleanup(host);
    std::unique_ptr<CTestEngine> engine = StartOnATestEngine(host);
    ASSERT_TRUE(engine);
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    const std::string queue = engine->m_strClientQueue;
    ASSERT_FALSE(queue.empty());
    struct stat st;
    // While registered, the client's queue exists as a file under /dev/shm.
    ASSERT_EQ(0, stat(("/dev/shm/" + queue).c_str(), &st));
    engine.reset();
    // Polls for up to 2000 × 5 ms = 10 s for the client to notice the loss.
    for (int i = 0; i < 2000 && !client.EngineGone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(client.EngineGone());
    client.StopServer();
    // After StopServer, both the queue and its ".bell" companion are gone.
    EXPECT_NE(0, stat(("/dev/shm/" + queue).c_str(), &st));
    EXPECT_NE(0, stat(("/dev/shm/" + queue + ".bell").c_str(), &st));

    // The next start finds a fresh engine as usual.
    engine = StartOnATestEngine(host);
    // A start on the same host succeeds with a fresh engine and clears the gone state.
    ASSERT_TRUE(engine);
    EXPECT_FALSE(client.EngineGone());
    client.StopServer();
}

TEST(EngineTest, StartGivesUpAfterItsBoundAndRequestsFailAtOnce) {
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    client.SetStartWait(300);
    const auto start = std::chrono::steady_clock::now();
    // The "engine" starts and ends without publishing anything.
    EXPECT_FALSE(client.StartServer("/bin/true", "/x/Ravlin", static_cast<RVClient::PRODUCT_ID>(UniqueHostID(1))));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    const auto before = std::chrono::steady_clock::now();
    CRVRunHelper::SMacroSimple info;
    // After the failed start there is no connection, so both requests fail at once with
    // ERROR_CODE_NO_CONNECTION.
    EXPECT_FALSE(client.AddMacro("/s/a.RVS", 0, info));
    EXPECT_FALSE(client.RunMacro("m"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, client.GetLastError());

    // No executable at all: the start fails without waiting.
    EXPECT_FALSE(client.StartServer("/nonexistent/Tamberk", "/x/Ravlin",
                                    static_cast<RVClient::PRODUCT_ID>(UniqueHostID(2))));
}

// A record name held by another user: the start fails at once (naming that
// user in the log) instead of starting an engine that cannot publish.
TEST(EngineTest, RecordOfAnotherUserFailsTheStartAtOnce) {
    // Changing a file's owner to another user needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving an object to another user needs root";
    const unsigned host = UniqueHostID(3);
    SRecordCleanup cleanup(host);
    const std::string path = "/dev/shm/" + Common::CServerMgr::GetSegmentName(host);
    {
        std::ofstream record(path);
        record << std::string(552, '\0');
    }
    // Gives the segment file to uid and gid 65534; the next line expects ForeignOwner to report
    // that owner as nobody.
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    EXPECT_EQ("nobody", Common::CServerMgr::ForeignOwner(host));
    CRVRunHelper& client = CRVRunHelper::GetInstance();
    client.SetStartWait(3000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.StartServer("/bin/true", "/x/Ravlin", static_cast<RVClient::PRODUCT_ID>(host)));
    // The start fails in under 1 s despite its 3000 ms bound, so it fails before waiting for any
    // engine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(SpawnTest, ArgumentsArriveExactlyAndTheProgramIsNotOurChild) {
    char pattern[] = "/tmp/rvspawn-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // The directory name contains quotes, $( ), backticks, & and ';' characters. Any shell reading
    // of the path would split it or create a pwned file.
    const std::string dir = std::string(pattern) + "/we ird \"q\" $(touch pwned); `x` & 'y'";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string probe = dir + "/Tamberk";
    {
        // Copies the probe program into that directory, so the executable's own path carries the
        // shell characters.
        std::ifstream in(SPAWN_PROBE_PATH, std::ios::binary);
        std::ofstream out(probe, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(probe.c_str(), 0700));
    const std::string outFile = std::string(pattern) + "/out";
    // Set before the spawn so the started probe can find where to write its lines.
    setenv("SPAWN_PROBE_OUT", outFile.c_str(), 1);
    // The product argument ends in "; rm -rf /" and must arrive as one unchanged argument.
    const std::string product = dir + "/Ravlin; rm -rf /";

    ASSERT_TRUE(RVClient::SpawnDetached(probe, {"--host_id", "1", "--product", product}));
    std::ifstream result;
    // Polls for up to 300 × 10 ms = 3 s for the probe's output to appear.
    for (int i = 0; i < 300 && !result.is_open(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result.open(outFile);
    }
    ASSERT_TRUE(result.is_open());
    std::vector<std::string> lines;
    for (std::string line; std::getline(result, line);)
        lines.push_back(line);
    // The first line must differ from this process's pid. The other five must be the program path
    // and the four arguments in order, each whole.
    ASSERT_EQ(6u, lines.size());
    EXPECT_NE(std::to_string(getpid()), lines[0]);
    EXPECT_EQ(probe, lines[1]);
    EXPECT_EQ("--host_id", lines[2]);
    EXPECT_EQ("1", lines[3]);
    EXPECT_EQ("--product", lines[4]);
    EXPECT_EQ(product, lines[5]);
    struct stat st;
    // Neither the temporary directory nor the working directory got a pwned file, so $(touch
    // pwned) never ran.
    EXPECT_NE(0, stat((std::string(pattern) + "/pwned").c_str(), &st));
    EXPECT_NE(0, stat("pwned", &st));
    unsetenv("SPAWN_PROBE_OUT");
    // The mkdtemp name holds only the pattern's letters and digits, so single quotes are enough
    // here, even though the tree below it has odd names.
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

}  // namespace
