// The executor: unscrambling, loading, turns, runtime-error reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmuBackend.h"
#include "Executor.h"
#include "ExecutorMgr.h"
#include "LuaCodeBuilder.h"
#include "LuaStringRunner.h"
#include "Macro.h"
#include "RunObserver.h"

extern "C" {
#include "lua.h"
}

namespace {

using VelmarLua::CExecutor;
using VelmarLua::CExecutorMgr;

// Formats the runtime-error report the executor is expected to send, using the same format text
// with the code, line and message, so each check compares exact bytes. A report too long for the
// 2,048-byte buffer fails the check, and a formatting error returns an empty string.
std::string RuntimeErrorText(int nCode, int nLine, const std::string& strText)
{
    char buf[2048];
    int n = std::snprintf(buf, sizeof(buf), LuaString::Runner::RuntimeError, nCode, nLine, strText.c_str());
    EXPECT_TRUE(n >= 0 && static_cast<size_t>(n) < sizeof(buf));
    return n >= 0 ? buf : "";
}

// Before each test the fixture selects the recorder backend and keeps the process-wide run
// observer. Runs started through the manager are read back from that observer.
class ExecutorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        m_pObserver = &CRunObserver::Instance();
    }

    // Runs the code once and returns its trace notices.
    std::vector<SNotice> RunTraces(std::shared_ptr<VelmarLua::CMacroCode> pCode, uint64_t nKey = 0)
    {
        // The observer keeps notices from earlier runs, so a fresh key keeps them out of this
        // result. nKey is passed to RunMacro as the unscramble key. Notices are read only after
        // the run has reported stopping.
        std::string key = UniqueKey("exec");
        CExecutorMgr::RunMacro(key, pCode, nKey);
        EXPECT_TRUE(m_pObserver->WaitStopped(key));
        std::vector<SNotice> out;
        for (const SNotice& n : m_pObserver->ForKey(key))
            if (n.eKind == SNotice::KIND_TRACE)
                out.push_back(n);
        return out;
    }

    CRunObserver* m_pObserver = nullptr;
};

TEST(ExecutorScrambleTest, UnscrambleUndoesTheCompilersSteps)
{
    // Key 0: the complement alone; 0x00 and 0xFF stay.
    std::vector<unsigned char> piece = {0x00, 0xFF, 0x01, 0xFE, 0x7F};
    CExecutor::Unscramble(piece.data(), piece.size(), 0);
    EXPECT_EQ(piece, (std::vector<unsigned char>{0x00, 0xFF, 0xFE, 0x01, 0x80}));

    // Pieces of 18 bytes or fewer: the key step changes nothing.
    std::vector<unsigned char> shortPiece(18, 0x10);
    // The key is non-zero, but at 18 bytes no byte is past the limit, so each byte is only
    // complemented: 0x10 becomes 0xEF.
    CExecutor::Unscramble(shortPiece.data(), shortPiece.size(), 0x1122334455667788ull);
    EXPECT_EQ(shortPiece, std::vector<unsigned char>(18, 0xEF));

    // The key touches every third byte from 18, with key byte (i / 3) mod 8.
    std::vector<unsigned char> longPiece(30, 0x00);
    const uint64_t key = 0x8877665544332211ull;
    CExecutor::Unscramble(longPiece.data(), longPiece.size(), key);
    for (size_t i = 0; i < longPiece.size(); ++i)
    {
        unsigned char expected = 0x00;
        if (i >= 18 && (i - 18) % 3 == 0)
        {
            // The key byte index comes from the absolute position, not the offset from 18. For i =
            // 18, (18 / 3) mod 8 = 6 picks 0x77, and the byte becomes 0x88. For i = 24, 8 mod 8 =
            // 0 picks 0x11, giving 0xEE. The bytes between the touched ones stay 0x00, since the
            // complement leaves 0x00 alone.
            unsigned char k = static_cast<unsigned char>(key >> (8 * ((i / 3) % 8)));
            // A byte that the key turns into 0xFF stays 0xFF.
            expected = (k == 0xFF) ? 0xFF : static_cast<unsigned char>(~k);
        }
        EXPECT_EQ(longPiece[i], expected) << i;
    }
}

TEST_F(ExecutorTest, CodeKeyMustMatch)
{
    const uint64_t key = 0x0123456789ABCDEFull;
    // Repeat type 0 with count 1 gives a single turn. That yields the script's trace and then the
    // turn-end line, hence two traces.
    auto pCode = LuaCode("function main() LuaAuxLib.TracePrint('s_1:', 'ran') end", 0, 1, key);
    auto traces = RunTraces(pCode, key);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].strText, "ran\n");

    // Another key leaves garbage behind the header: refused, not run.
    for (uint64_t other : {0ull, 0x0123456789ABCDEEull, 0xFF23456789ABCDEFull})
    {
        // The three wrong keys differ from the right one in everything, in only the lowest bit,
        // and in only the top byte. Create still succeeds; only Run, which unscrambles, refuses
        // the code.
        CExecutor executor;
        executor.SetMacroCode(pCode);
        ASSERT_EQ(executor.Create(), CExecutor::EXECUTE_RESULT_OK);
        EXPECT_EQ(executor.Run(other), CExecutor::EXECUTE_RESULT_LOAD_FAILED) << std::hex << other;
    }
}

TEST_F(ExecutorTest, LoadResults)
{
    // An executor with no code still creates its state. The missing code is caught only by Run,
    // which returns BAD_CODE.
    CExecutor noCode;
    EXPECT_EQ(noCode.Create(), CExecutor::EXECUTE_RESULT_OK);
    EXPECT_EQ(noCode.Run(0), CExecutor::EXECUTE_RESULT_BAD_CODE);

    auto pDamaged = std::make_shared<VelmarLua::CMacroCode>();
    // These six bytes do not unscramble under key 0 into Lua that loads.
    pDamaged->set_lua_code(std::string("\xE4\xB3\xAA\x9E\x12\x34", 6));
    CExecutor damaged;
    damaged.SetMacroCode(pDamaged);
    damaged.Create();
    EXPECT_EQ(damaged.Run(0), CExecutor::EXECUTE_RESULT_LOAD_FAILED);
    // Nothing is reported for a turn that did not load.
    EXPECT_TRUE(RunTraces(pDamaged).empty());

    // A library whose chunk fails stops the turn before the script.
    auto pWithLib = LuaCode("function main() LuaAuxLib.TracePrint('s_1:', 'script') end");
    std::string strLib, strError;
    // The library is scrambled with key 0, matching the Run(0) below, so it loads and then fails
    // when its chunk runs.
    ASSERT_TRUE(RvRunTools::ScrambleLuaText("error('library broke')", 0, strLib, strError));
    auto* pLib = pWithLib->add_cmd_lib_compiled_info();
    pLib->set_cmd_lib_name("BROKEN");
    pLib->set_cmd_lib_lua_code(strLib);
    CExecutor withLib;
    withLib.SetMacroCode(pWithLib);
    withLib.Create();
    // A failing library chunk counts as a load failure, not a runtime error. The observer run
    // below gets no turn-end line for it either.
    EXPECT_EQ(withLib.Run(0), CExecutor::EXECUTE_RESULT_LOAD_FAILED);
    EXPECT_TRUE(RunTraces(pWithLib).empty());
}

TEST_F(ExecutorTest, LibrariesRunBeforeTheScriptInOrder)
{
    auto pCode = LuaCode("function main() LuaAuxLib.TracePrint('s_1:', order) end");
    // Each library builds on the global left by the one before. In the reverse order, SECOND would
    // concatenate onto nil and fail.
    const char* libs[][2] = {{"FIRST", "order = 'a'"}, {"SECOND", "order = order .. 'b'"}};
    for (auto& lib : libs)
    {
        std::string strLib, strError;
        ASSERT_TRUE(RvRunTools::ScrambleLuaText(lib[1], 7, strLib, strError));
        auto* pLib = pCode->add_cmd_lib_compiled_info();
        pLib->set_cmd_lib_name(lib[0]);
        pLib->set_cmd_lib_lua_code(strLib);
    }
    // The run gets the single key 7, so the script is scrambled again with that key, like the
    // libraries.
    std::string strCode, strError;
    ASSERT_TRUE(RvRunTools::ScrambleLuaText("function main() LuaAuxLib.TracePrint('s_1:', order) end", 7, strCode,
                                            strError));
    pCode->set_lua_code(strCode);
    auto traces = RunTraces(pCode, 7);
    ASSERT_EQ(traces.size(), 2u);
    // 'a' and then 'b' reach main through the shared globals, proving the libraries ran in order
    // before the script.
    EXPECT_EQ(traces[0].strText, "ab\n");
}

// One expected report: the script that fails, the line the report carries, and the message text
// after the executor has handled it.
struct SErrorCase
{
    const char* pszName;
    const char* pszScript;
    unsigned int nLine;
    std::string strText;
};

TEST_F(ExecutorTest, RuntimeErrorReports)
{
    const SErrorCase cases[] = {
        // Generated line 7 is script line 42 by the line table below.
        {"positioned", "\n\n\n\n\n\nfunction main() error('boom') end", 42, " boom"},
        {"colons kept", "function main() error('a: b') end", 1, " a: b"},
        {"beyond the table", "function main() error('far') end", 0, " far"},
        {"no position", "function main() error('whole message', 0) end", 0, "whole message"},
        {"missing main", "x = 1", 0, "attempt to call a null value"},
        {"chunk fails", "error('top')", 1, " top"},
    };
    for (const SErrorCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        auto pCode = LuaCode(c.pszScript);
        if (std::string(c.pszName) == "positioned")
            pCode->set_line_num_table(6, 42);
        if (std::string(c.pszName) == "beyond the table")
            pCode->clear_line_num_table();
        auto traces = RunTraces(pCode);
        ASSERT_EQ(traces.size(), 2u);
        EXPECT_EQ(traces[0].strOwner, "");
        EXPECT_EQ(traces[0].nLine, c.nLine);
        EXPECT_EQ(traces[0].strText, RuntimeErrorText(2, static_cast<int>(c.nLine), c.strText));
        EXPECT_EQ(traces[1].strText, TURN_END);
        EXPECT_EQ(traces[1].nLine, 0u);
    }
}

TEST_F(ExecutorTest, LongErrorTextIsCutOnACharacterBoundary)
{
    // 600 three-byte characters: the report holds at most 1,023 bytes.
    auto traces = RunTraces(LuaCode("function main() error(string.rep('\xE8\x84\x9A', 600), 0) end"));
    // The text is 600 × 3 = 1,800 bytes with no position. The report must be cut to at most 1,023
    // bytes yet keep more than 1,000.
    ASSERT_EQ(traces.size(), 2u);
    const std::string& text = traces[0].strText;
    EXPECT_LE(text.size(), 1023u);
    EXPECT_GT(text.size(), 1000u);
    std::string full = RuntimeErrorText(2, 0, std::string());
    EXPECT_EQ(text.compare(0, full.size(), full), 0);
    // After the format's fixed text, the rest must be a whole number of three-byte characters, so
    // the cut never falls inside one.
    EXPECT_EQ((text.size() - full.size()) % 3, 0u);
}

TEST_F(ExecutorTest, EndScriptEndsTheTurnQuietly)
{
    // Repeat count 2 gives two turns. Raising 'EndScript' ends each turn right after 'in' with
    // only the turn-end line and no error report, so 'after' never prints.
    auto pCode = LuaCode("function main() LuaAuxLib.TracePrint('s_1:', 'in') error('EndScript') "
                         "LuaAuxLib.TracePrint('s_1:', 'after') end",
                         0, 2);
    auto traces = RunTraces(pCode);
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].strText, "in\n");
    EXPECT_EQ(traces[1].strText, TURN_END);
    EXPECT_EQ(traces[2].strText, "in\n");
    EXPECT_EQ(traces[3].strText, TURN_END);
}

TEST_F(ExecutorTest, FailingTurnsDoNotGrowTheStack)
{
    // A failing library leaves its error value behind at every turn.
    auto pCode = LuaCode("function main() end");
    std::string strLib, strError;
    ASSERT_TRUE(RvRunTools::ScrambleLuaText("error('again')", 0, strLib, strError));
    auto* pLib = pCode->add_cmd_lib_compiled_info();
    pLib->set_cmd_lib_name("LIB");
    pLib->set_cmd_lib_lua_code(strLib);
    CExecutor executor;
    executor.SetMacroCode(pCode);
    executor.Create();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(executor.Run(0), CExecutor::EXECUTE_RESULT_LOAD_FAILED);
    // After 50 failed loads, at most one value is left on the stack. Values from failed turns do
    // not pile up from one turn to the next.
    EXPECT_LE(lua_gettop(executor.GetLuaState()), 1);

    CExecutor failing;
    failing.SetMacroCode(LuaCode("function main() error('again') end"));
    failing.Create();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(failing.Run(0), CExecutor::EXECUTE_RESULT_RUNTIME_ERROR);
    // The same holds when main itself fails on every turn.
    EXPECT_LE(lua_gettop(failing.GetLuaState()), 1);
}

TEST_F(ExecutorTest, StateLivesAcrossTurnsAndGlobalsAreTracked)
{
    CExecutor executor;
    // The chunk runs again at every turn in the same Lua state, so n counts the turns: after three
    // runs it is 3.
    executor.SetMacroCode(LuaCode("n = (n or 0) + 1\nfunction main() a = n b = true end"));
    ASSERT_EQ(executor.Create(), CExecutor::EXECUTE_RESULT_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(executor.Run(0), CExecutor::EXECUTE_RESULT_OK);
    lua_State* L = executor.GetLuaState();
    lua_getglobal(L, "n");
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    lua_pop(L, 1);
    // Globals that the chunk adds count; those that only main adds never
    // do, as the turn takes its second set before main runs.
    const std::set<std::string>& added = executor.GetAddedGlobals();
    EXPECT_TRUE(added.count("main"));
    EXPECT_TRUE(added.count("n"));
    EXPECT_FALSE(added.count("a"));
    // LuaAuxLib already exists before the chunk runs, so it is not counted as added.
    EXPECT_FALSE(added.count("LuaAuxLib"));
    std::set<std::string> names;
    // GetGlobalNames lists every global, including the ones the executor installs itself.
    executor.GetGlobalNames(names);
    EXPECT_TRUE(names.count("LuaAuxLib"));
    EXPECT_TRUE(names.count("ThreadHelper"));
    EXPECT_TRUE(names.count("__VAROROZ_LOCAL_PATH_GLOBAL_NAME__"));
    EXPECT_TRUE(names.count("__VAROROZ_CURRENT_RUNNER_PTR_NAME__"));
    // The state maps back to the executor that owns it.
    EXPECT_EQ(CExecutor::GetExecutor(L), &executor);
}

TEST_F(ExecutorTest, CompanionTextAddsVbsRound)
{
    CExecutor executor;
    // VBS_Round is not among the 18 native commands registered by RegLuaAuxLibCFuns, yet it is
    // reachable through the same LuaAuxLib table.
    executor.SetMacroCode(LuaCode(
        "function main() r = { LuaAuxLib.VBS_Round(2.5), LuaAuxLib.VBS_Round(3.5), LuaAuxLib.VBS_Round(-2.5), "
        "LuaAuxLib.VBS_Round(2.4), LuaAuxLib.VBS_Round('7.6'), math.floor(LuaAuxLib.VBS_Round(7.5) / "
        "LuaAuxLib.VBS_Round(2.5)) } k = type(LuaAuxLib.KeyPress) end"));
    executor.Create();
    ASSERT_EQ(executor.Run(0), CExecutor::EXECUTE_RESULT_OK);
    lua_State* L = executor.GetLuaState();
    lua_getglobal(L, "r");
    // Halves round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. The string '7.6' converts and
    // rounds to 8. VBS_Round(7.5) = 8 divided by VBS_Round(2.5) = 2 floors to 4.
    const double expected[] = {2, 4, -2, 2, 8, 4};
    for (int i = 0; i < 6; ++i)
    {
        lua_rawgeti(L, -1, i + 1);
        EXPECT_EQ(lua_tonumber(L, -1), expected[i]) << i;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_getglobal(L, "k");
    // KeyPress is still a function, so adding VBS_Round left the native commands in place.
    EXPECT_STREQ(lua_tostring(L, -1), "function");
    lua_pop(L, 1);
}

} // namespace
