/*
 * Tests the per-client session helper and the session registry. Plain tests cover the run key,
 * extension replacement, the product-to-row mapping and registry bookkeeping. The Session fixture
 * writes script files into a fresh temporary folder and adds them through AddMacro requests. Its
 * tests then check the answers, the stored macro objects, flagged settings, breakpoint sets,
 * rereads on run and run control across sessions. SetUp must run before any script is written, and
 * TearDown stops every run before the folder is removed.
 */
#include "ClientHelper.h"
#include "DOVivoze.pb.h"
#include "ExecutorMgr.h"
#include "GlobalVarriable.h"
#include "HotkeyHelper.h"
#include "Macro.h"
#include "MacroHelper.h"
#include "TestScripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using RVServer::CClientHelper;
using RVServer::CMacroHelper;

namespace {

// Gives each test its own temporary folder and a known product, and makes sure no run is still
// going when the test ends.
class Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The third argument 1 overwrites any value already in the environment, so every test uses
        // the recorder input backend.
        setenv("RV_INPUT_BACKEND", "recorder", 1);
        // Paths are built by plain concatenation (m_strDir + "a.RVS"), so this string must keep
        // its trailing separator.
        m_strDir = tktest::MakeTempDir("session");
        ASSERT_FALSE(m_strDir.empty());
        // The product is process-wide and one test switches it, so every test starts again from
        // this product.
        CGlobalVarriable::m_eProductID = RVClient::PRODUCT_ID_RAVLIN;
    }
    void TearDown() override
    {
        // Polls RunCount at most 400 times at 5 ms, about two seconds, so runs started by the test
        // end before their folder is deleted.
        VelmarLua::CExecutorMgr::StopAllMacro(0);
        for (int i = 0; i < 400 && VelmarLua::CExecutorMgr::RunCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tktest::RemoveTree(m_strDir);
    }

    // A failed write is only an EXPECT, so the path is still returned and a later Add reports the
    // missing file.
    std::string Script(const std::string& strName, const tktest::SScriptSpec& spec)
    {
        std::string strPath = m_strDir + strName;
        EXPECT_TRUE(tktest::WriteScript(strPath, spec));
        return strPath;
    }

    // Callers read a nonzero result as success and 0 as refusal.
    int Add(CClientHelper& session, const std::string& strPath, RVProto::_AddMacro_A& ans,
            RVProto::_MacroDataType eType = RVProto::MDT_FILE_TEXT)
    {
        RVProto::_AddMacro_R req;
        req.mutable_macro_run_data()->set_file_name(strPath);
        req.mutable_macro_run_data()->set_macro_data_type(eType);
        return session.AddMacro(req, ans);
    }

    std::string m_strDir;
};

// Kept at 36 characters, the length of an id the session generates itself.
const char* const ID_A = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

}  // namespace

// The key is the id, "_" and the source: 36 + 1 + 2 = 39 characters for source 42. GetSourceID
// reads the digits after the last underscore. A long key still yields 4294967295, and "a_b_c_123"
// yields 123. Non-digits after it, no underscore, a trailing underscore or an empty key all yield
// 0.
TEST(RunKey, MadeAndReadBack)
{
    const std::string strID36 = ID_A;
    CClientHelper session(42);
    std::string strKey = session.GetVmwareKey(strID36);
    EXPECT_EQ(strID36 + "_42", strKey);
    EXPECT_EQ(39u, strKey.size());

    const struct
    {
        std::string strKey;
        uint32_t nSource;
    } cases[] = {
        {strKey, 42},
        {std::string(300, 'x') + "_4294967295", 4294967295u},  // longer than any fixed buffer
        {"short_7", 7},
        {"a_b_c_123", 123},  // digits after the last "_"
        {std::string(36, 'x') + "_x12", 0},
        {"no-underscore", 0},
        {"trailing_", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nSource, CClientHelper::GetSourceID(c.strKey)) << c.strKey;
}

// Only the last path component's extension changes. In "/a.dir/script" the dot lies in a folder,
// so ".tke" is appended. "x.y.RVS" keeps "x.y", and a bare trailing dot gives "a.tke".
TEST(EncryptedFileName, OnlyTheFileNameExtensionChanges)
{
    const struct
    {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"/a/b/a.RVS", "/a/b/a.tke"},
        {"/a.dir/script", "/a.dir/script.tke"},
        {"script", "script.tke"},
        {"x.y.RVS", "x.y.tke"},
        {"/d/a.", "/d/a.tke"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pszOut, CClientHelper::ReplaceFileExt(c.pszIn, "tke")) << c.pszIn;
}

// Products 1 and 7 share row 0 and products 2, 4 and 6 share row 1. Products 0, 8 and -1 have no
// row.
TEST(ProductRows, EachProductPicksItsKeyRow)
{
    const int expected[] = {-1, 0, 1, 2, 1, 3, 1, 0, -1};
    for (int n = 0; n <= 8; ++n)
        EXPECT_EQ(expected[n], CMacroHelper::RowOfProduct(n)) << n;
    EXPECT_EQ(-1, CMacroHelper::RowOfProduct(-1));
}

TEST(Registry, SessionsBySourceID)
{
    // The registry is a process-wide singleton, so observer counts are checked against the count
    // read at the start.
    CMacroHelper& registry = CMacroHelper::GetInstance();
    size_t nObservers = RVServer::CHotkeySubject::ObserverCount();
    registry.AddClient(5);
    std::shared_ptr<CClientHelper> pFirst = registry.GetClient(5);
    ASSERT_TRUE(pFirst);
    EXPECT_FALSE(registry.GetClient(6));
    // A second AddClient for the same source keeps the first session and adds no observer. A
    // second DelClient is harmless.
    registry.AddClient(5);
    EXPECT_EQ(pFirst, registry.GetClient(5));
    EXPECT_EQ(nObservers + 1, RVServer::CHotkeySubject::ObserverCount());
    registry.DelClient(5);
    registry.DelClient(5);
    EXPECT_FALSE(registry.GetClient(5));
    EXPECT_EQ(nObservers, RVServer::CHotkeySubject::ObserverCount());
}

TEST_F(Session, AddAnswersTheFileAndStoresTheProductRule)
{
    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Delay 1";
    // The hotkeys come in key and modifier pairs for begin, pause and stop, copied into the script
    // header.
    unsigned int hotkeys[6] = {112, 2, 113, 4, 114, 8};
    std::copy(hotkeys, hotkeys + 6, spec.nHotkeys);
    std::string strPath = Script("a.RVS", spec);

    CClientHelper session(1);
    RVProto::_AddMacro_A ans;
    ASSERT_NE(0, Add(session, strPath, ans));
    const RVProto::_MacroInfo& info = ans.macro_info();
    EXPECT_EQ(ID_A, info.macro_id());
    EXPECT_TRUE(info.enable());
    EXPECT_EQ(112u, info.begin_hotkey());
    EXPECT_EQ(2u, info.begin_hotkey_mod());
    EXPECT_EQ(113u, info.pause_hotkey());
    EXPECT_EQ(4u, info.pause_hotkey_mod());
    EXPECT_EQ(114u, info.stop_hotkey());
    EXPECT_EQ(8u, info.stop_hotkey_mod());
    EXPECT_TRUE(info.has_macro_type());
    EXPECT_TRUE(info.has_last_write_time());
    EXPECT_FALSE(info.has_alter_flag());
    // Product 1: the stored object is disabled, the answer keeps the file's value.
    EXPECT_FALSE(session.FindMacro(ID_A)->enable());

    // The same file again replaces the entry.
    RVProto::_AddMacro_A again;
    // The macro id is the same, so the entry is replaced and the count stays at 1.
    ASSERT_NE(0, Add(session, strPath, again));
    EXPECT_EQ(1u, session.MacroCount());

    // Under this product the stored macro keeps the enabled value the answer reported.
    CGlobalVarriable::m_eProductID = RVClient::PRODUCT_ID_PELNOR;
    ASSERT_NE(0, Add(session, strPath, again));
    EXPECT_TRUE(session.FindMacro(ID_A)->enable());
}

// The script carries no id, so each add gets a fresh 36-character id and one file yields two
// entries. A missing file, the shared-memory type and the code type on a text file are all refused
// and leave the count at 2.
TEST_F(Session, AddFailuresLeaveTheTable)
{
    tktest::SScriptSpec spec;
    spec.strText = "Delay 1";
    std::string strPath = Script("noid.RVS", spec);
    CClientHelper session(1);
    RVProto::_AddMacro_A a1, a2, a3;
    ASSERT_NE(0, Add(session, strPath, a1));
    ASSERT_NE(0, Add(session, strPath, a2));
    EXPECT_EQ(36u, a1.macro_info().macro_id().size());
    EXPECT_NE(a1.macro_info().macro_id(), a2.macro_info().macro_id());
    EXPECT_EQ(2u, session.MacroCount());

    EXPECT_EQ(0, Add(session, m_strDir + "missing.RVS", a3));
    EXPECT_EQ(0, Add(session, strPath, a3, RVProto::MDT_SHARE_MEM));
    EXPECT_EQ(0, Add(session, strPath, a3, RVProto::MDT_FILE_CODE));  // not a compiled file
    EXPECT_EQ(2u, session.MacroCount());
}

TEST_F(Session, SetAppliesOnlyTheFlaggedSettings)
{
    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Delay 1";
    spec.nHotkeys[0] = 10;
    spec.nHotkeys[1] = 20;
    CClientHelper session(1);
    RVProto::_AddMacro_A ans;
    ASSERT_NE(0, Add(session, Script("a.RVS", spec), ans));
    std::shared_ptr<VelmarLua::CMacro> pMacro = session.FindMacro(ID_A);

    // Every call sends the same full set of values; only alter_flag changes, so the checks show
    // which fields each flag reaches.
    auto set = [&](uint32_t nFlag) {
        RVProto::_SetMacro_R req;
        RVProto::_MacroInfo* pInfo = req.mutable_macro_info();
        pInfo->set_macro_id(ID_A);
        pInfo->set_alter_flag(nFlag);
        pInfo->set_enable(true);
        pInfo->set_run_speed(9);
        pInfo->set_begin_hotkey(11);
        pInfo->set_begin_hotkey_mod(21);
        pInfo->set_pause_hotkey(65);
        pInfo->set_pause_hotkey_mod(256);
        pInfo->set_stop_hotkey(66);
        pInfo->set_stop_hotkey_mod(512);
        session.SetMacro(req);
    };
    set(0x02 | 0x20);
    // Neither 0x02 nor 0x20 touches enable, pause or begin, so the file's begin key 10 and the
    // defaults remain.
    EXPECT_FALSE(pMacro->enable());
    EXPECT_EQ(0u, pMacro->pause_hotkey());
    EXPECT_EQ(10u, pMacro->begin_hotkey());
    set(0x08);
    // 0x08 alone moves the pause key and its modifier, while begin stays at 10.
    EXPECT_EQ(65u, pMacro->pause_hotkey());
    EXPECT_EQ(256u, pMacro->pause_hotkey_mod());
    EXPECT_EQ(10u, pMacro->begin_hotkey());
    set(0x01 | 0x04 | 0x10 | 0x40);
    // These four flags together reach enable, begin and stop with their modifiers, and the run
    // speed. The changes show through pMacro, so SetMacro edits the stored object in place.
    EXPECT_TRUE(pMacro->enable());
    EXPECT_EQ(11u, pMacro->begin_hotkey());
    EXPECT_EQ(21u, pMacro->begin_hotkey_mod());
    EXPECT_EQ(66u, pMacro->stop_hotkey());
    EXPECT_EQ(512u, pMacro->stop_hotkey_mod());
    EXPECT_EQ(9, pMacro->run_speed());

    // A second delete of the same id does nothing.
    session.DelMacro(ID_A);
    session.DelMacro(ID_A);
    EXPECT_EQ(0u, session.MacroCount());
    set(0x01);  // unknown id: nothing
}

// Duplicates collapse ({5, 3, 5} becomes {3, 5}). A reset for an unknown macro creates no entry.
// Reset with an empty list empties the same CBreakpointData object rather than replacing it, so
// pointers already handed out see the change.
TEST_F(Session, BreakpointSetsReplacedInPlace)
{
    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Delay 1";
    CClientHelper session(1);
    RVProto::_AddMacro_A ans;
    ASSERT_NE(0, Add(session, Script("a.RVS", spec), ans));

    session.ResetBreakpoint("not-added", {1, 2});
    EXPECT_FALSE(session.FindBreakpoints("not-added"));

    session.ResetBreakpoint(ID_A, {5, 3, 5});
    std::shared_ptr<RVServer::CBreakpointData> pData = session.FindBreakpoints(ID_A);
    ASSERT_TRUE(pData);
    EXPECT_EQ((std::set<uint32_t>{3, 5}), *pData->Get());
    session.ResetBreakpoint(ID_A, {});
    EXPECT_EQ(pData, session.FindBreakpoints(ID_A));
    EXPECT_TRUE(pData->Get()->empty());

    // Deleting the script keeps its breakpoint entry.
    session.DelMacro(ID_A);
    EXPECT_EQ(pData, session.FindBreakpoints(ID_A));
}

// Both texts are eight characters long, so only the sub-second modification time shows the change.
// After the file is removed, the run still succeeds, while an id never added fails.
TEST_F(Session, RunRereadsAFileChangedWithinTheSameSecond)
{
    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Delay 1 ";
    std::string strPath = Script("a.RVS", spec);
    CClientHelper session(3);
    RVProto::_AddMacro_A ans;
    ASSERT_NE(0, Add(session, strPath, ans));

    // Same size, same second: only the sub-second time tells them apart.
    spec.strText = "Delay 2 ";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(tktest::WriteScript(strPath, spec));
    ASSERT_TRUE(session.RunMacro(ID_A));
    auto pText = std::dynamic_pointer_cast<VelmarLua::CMacroText>(session.FindMacro(ID_A));
    ASSERT_TRUE(pText);
    EXPECT_EQ("Delay 2 ", pText->m_strScript);

    // A file that is gone: the run uses the text held.
    ASSERT_EQ(0, std::remove(strPath.c_str()));
    EXPECT_TRUE(session.RunMacro(ID_A));
    EXPECT_FALSE(session.RunMacro("never-added"));
}

// Both sessions add the same file under the same id. Stop requests from the other session for
// thread IDs 1 to 63 leave the owner's run going. The owner's StopMacro with 0 ends it within the
// two-second poll.
TEST_F(Session, RunControlByThreadIDOnlyReachesOwnRuns)
{
    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Do\nDelay 10\nLoop";
    spec.nRepeatType = 1;
    std::string strPath = Script("loop.RVS", spec);
    CClientHelper owner(11);
    CClientHelper other(12);
    RVProto::_AddMacro_A ans;
    ASSERT_NE(0, Add(owner, strPath, ans));
    ASSERT_NE(0, Add(other, strPath, ans));
    ASSERT_TRUE(owner.RunMacro(ID_A));

    bool bRunning = false;
    owner.IsMacroRunning(ID_A, bRunning);
    EXPECT_TRUE(bRunning);
    // Another session cannot stop the run by any thread ID (IDs count from 1).
    for (unsigned long n = 1; n < 64; ++n)
        other.StopMacro(ID_A, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    owner.IsMacroRunning(ID_A, bRunning);
    EXPECT_TRUE(bRunning);
    owner.StopMacro(ID_A, 0);
    for (int i = 0; i < 400 && bRunning; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        owner.IsMacroRunning(ID_A, bRunning);
    }
    EXPECT_FALSE(bRunning);
}

// For an unknown id, the compile gives 23 with no result entries and encryption gives 0. Type 4 is
// refused and writes no file. SNE writes its output next to the script with the script's extension
// replaced.
TEST_F(Session, CompileAndEncryptRefusals)
{
    CClientHelper session(1);
    RVProto::_CompileMacro_R req;
    RVProto::_CompileMacro_A ans;
    req.set_file_macro("unknown-id");
    EXPECT_EQ(23, session.CompileMacro(req, ans));
    EXPECT_EQ(0, ans.compile_result_size());
    EXPECT_EQ(0, session.MakeEncryptMacro("unknown-id", RVClient::ENCRYPT_MACRO_TYPE_RVE));

    tktest::SScriptSpec spec;
    spec.strMacroID = ID_A;
    spec.strText = "Delay 1";
    RVProto::_AddMacro_A added;
    ASSERT_NE(0, Add(session, Script("a.RVS", spec), added));
    EXPECT_EQ(0, session.MakeEncryptMacro(ID_A, static_cast<RVClient::ENCRYPT_MACRO_TYPE>(4)));
    EXPECT_FALSE(tktest::FileExists(m_strDir + "a.4"));
    EXPECT_NE(0, session.MakeEncryptMacro(ID_A, RVClient::ENCRYPT_MACRO_TYPE_SNE));
    EXPECT_TRUE(tktest::FileExists(m_strDir + "a.sne"));
}
