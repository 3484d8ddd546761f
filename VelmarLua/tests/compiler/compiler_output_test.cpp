// The compiled-code record: scrambling, loading and running it in the changed
// interpreter, debug tables, and compiles from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CompilerLuaDump.h"

extern "C" {
#include "lualib.h"
}
#include "CompilerTestEnv.h"
#include "Macro.h"
#include "MacroEncrypt.h"

namespace VelmarLua {
namespace test {
namespace {

// LuaAuxLib stand-in: every command call is recorded as "Name,arg,arg...".
const char* const s_stubLib = R"lua(
calls = {}
LuaAuxLib = setmetatable({}, {__index = function(t, name)
  return function(...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    calls[#calls + 1] = table.concat(parts, ",")
  end
end})
LuaAuxLib.VBS_Round = function(x) return math.floor(x + 0.5) end
)lua";

// Takes the code by value and undoes the scrambling in reverse order: key step first, then
// complement. ScrambledWithComplementThenKey shows that the key step XORs bytes, so applying it
// again removes it.
std::string Unscramble(std::string strCode, uint64_t nKey)
{
    CMacroEncrypt::EncryptCodeWithKey(reinterpret_cast<unsigned char*>(&strCode[0]),
                                      static_cast<uint32_t>(strCode.size()), nKey, 18);
    CMacroEncrypt::ComplementCode(reinterpret_cast<unsigned char*>(&strCode[0]), strCode.size());
    return strCode;
}

// Outcome of RunCompiled. m_bLoaded is true only when every chunk loaded and ran. m_vecCalls is
// filled only after main was called.
struct SRun
{
    bool m_bLoaded = false;
    std::string m_strError; // error of main, empty when it returned
    std::vector<std::string> m_vecCalls;
};

// Loads the libraries and the script the way the runtime does, then calls main.
SRun RunCompiled(const CMacroCode& code, uint64_t nKey)
{
    SRun run;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The recording library runs first, because the compiled chunks call into LuaAuxLib and append
    // to calls when they run.
    if (luaL_loadstring(L, s_stubLib) != 0 || lua_pcall(L, 0, 0, 0) != 0)
    {
        run.m_strError = lua_tostring(L, -1);
        lua_close(L);
        return run;
    }
    std::vector<std::string> chunks;
    // Library chunks load in the record's order, before the script chunk, so their globals exist
    // when main runs.
    for (const auto& lib : code.cmd_lib_compiled_info())
        chunks.push_back(Unscramble(lib.cmd_lib_lua_code(), nKey));
    chunks.push_back(Unscramble(code.lua_code(), nKey));
    for (const auto& chunk : chunks)
    {
        // Mode "b" accepts only binary chunks, so a wrong key or wrong unscrambling fails here as
        // a load error instead of running.
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=chunk", "b") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            run.m_strError = lua_tostring(L, -1);
            lua_close(L);
            return run;
        }
    }
    run.m_bLoaded = true;
    lua_getglobal(L, "main");
    // Calls are still collected when main raises an error, so commands issued before EndScript are
    // kept.
    if (lua_pcall(L, 0, 0, 0) != 0)
        run.m_strError = lua_tostring(L, -1);
    // Drops main's error value, so calls is at index -1 when it is read.
    lua_settop(L, 0);
    lua_getglobal(L, "calls");
    int n = static_cast<int>(lua_rawlen(L, -1));
    for (int i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, -1, i);
        run.m_vecCalls.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
    return run;
}

// The trailing numbers are script lines. TracePrint's first argument "_N:" in the expected calls
// names line N.
const char* const s_runScript =
    "Dim i, total, x\n"             // 1
    "total = 0\n"                   // 2
    "For i = 1 To 3\n"              // 3
    "  total = total + i\n"         // 4
    "Next\n"                        // 5
    "TracePrint \"total\", total\n" // 6
    "Function Add(a, b)\n"          // 7
    "  Add = a + b\n"               // 8
    "End Function\n"                // 9
    "Sub S\n"                       // 10
    "  If True Then\n"              // 11
    "    Dim z\n"                   // 12
    "    z = 5\n"                   // 13
    "  End If\n"                    // 14
    "  TracePrint z, i\n"           // 15
    "End Sub\n"                     // 16
    "S\n"                           // 17
    "Select Case Add(2, 3)\n"       // 18
    "  Case Else\n"                 // 19
    "    SayString \"else\"\n"      // 20
    "End Select\n"                  // 21
    "KeyPress \"A\", +2\n"          // 22
    "Dim arr(2)\n"                  // 23
    "arr(0) = 7\n"                  // 24
    "For Each k, v In arr\n"        // 25
    "  MoveTo k, v\n"               // 26
    "Next\n"                        // 27
    "x = 7 \\ 2\n"                  // 28
    "TracePrint x & \"!\"\n"        // 29
    "Call S\n"                      // 30
    "EndScript\n"                   // 31
    "SayString \"never\"\n";        // 32

TEST(CompiledCode, RunsInTheChangedInterpreter)
{
    // Four runs: key 0 and a nonzero key, each with and without debug.
    for (uint64_t nKey : {uint64_t(0), uint64_t(0x1122334455667788ULL)})
    {
        for (bool bDebug : {false, true})
        {
            EngineDir();
            SCompileListing listing = CompileScriptText(s_runScript, bDebug, nKey);
            ASSERT_EQ(listing.m_nResult, 0) << FormatListing(listing);
            ASSERT_TRUE(listing.m_pCode);
            SRun run = RunCompiled(*listing.m_pCode, nKey);
            ASSERT_TRUE(run.m_bLoaded) << run.m_strError;
            EXPECT_NE(run.m_strError.find("EndScript"), std::string::npos) << run.m_strError;
            std::vector<std::string> expected = {
                "TracePrint,_6:,total,6",
                "TracePrint,_15:,5,3",
                "SayString,else",
                "KeyPress,A,2",
                "MoveTo,1,7",
                "TracePrint,_29:,3!",
                "TracePrint,_15:,5,3",
            };
            EXPECT_EQ(run.m_vecCalls, expected);
        }
    }
}

TEST(CompiledCode, ScrambledWithComplementThenKey)
{
    EngineDir();
    const uint64_t nKey = 0x1122334455667788ULL;
    SCompileListing plain = CompileScriptText(s_runScript, false, 0);
    SCompileListing keyed = CompileScriptText(s_runScript, false, nKey);
    ASSERT_TRUE(plain.m_pCode && keyed.m_pCode);
    const std::string& a = plain.m_pCode->lua_code();
    const std::string& b = keyed.m_pCode->lua_code();
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 18u);
    // The plain code's first four bytes are pinned as the compiler emits them.
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 0xE4);
    EXPECT_EQ(static_cast<unsigned char>(a[1]), 0xB3);
    EXPECT_EQ(static_cast<unsigned char>(a[2]), 0x8A);
    EXPECT_EQ(static_cast<unsigned char>(a[3]), 0x9E);
    // Keyed and plain code differ only at offsets 18 and above that are multiples of 3, by key
    // byte (i/3)%8 counted from the low end. At offset 18 that is byte 6 (0x22), at 21 byte 7
    // (0x11), and at 24 it wraps to byte 0 (0x88).
    for (size_t i = 0; i < a.size(); ++i)
    {
        unsigned char diff = static_cast<unsigned char>(a[i] ^ b[i]);
        unsigned char expected = (i >= 18 && i % 3 == 0)
                                     ? static_cast<unsigned char>(nKey >> (8 * ((i / 3) % 8)))
                                     : 0;
        ASSERT_EQ(diff, expected) << "offset " << i;
    }
    // Complement step only with key 0: the bytes load once complemented back.
    std::string dump = Unscramble(a, 0);
    // Complementing back gives a chunk that starts with Lua's binary signature.
    EXPECT_EQ(dump.compare(0, 4, "\x1bLua"), 0);
}

TEST(CompiledCode, RecordFieldsOfANormalCompile)
{
    EngineDir();
    SCompileListing listing = CompileScriptText("EndScript\n", false, 5);
    ASSERT_TRUE(listing.m_pCode);
    const CMacroCode& code = *listing.m_pCode;
    // A normal compile is not a CMacroCodeDebug and has empty line and name tables, but it still
    // sets is_debug_mode explicitly to false.
    EXPECT_FALSE(std::dynamic_pointer_cast<CMacroCodeDebug>(listing.m_pCode));
    EXPECT_EQ(code.line_num_table_size(), 0);
    EXPECT_EQ(code.var_name_table_size(), 0);
    EXPECT_TRUE(code.has_is_debug_mode());
    EXPECT_FALSE(code.is_debug_mode());
    // The build stamp has the "Mmm dd yyyy hh:mm:ss" shape of __DATE__ and __TIME__ and equals the
    // compiler's own.
    EXPECT_TRUE(std::regex_match(code.compiler_build_date_time(),
                                 std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << code.compiler_build_date_time();
    EXPECT_EQ(code.compiler_build_date_time(), CCompiler::GetCompilerBuildDateTime());
    EXPECT_TRUE(static_cast<const _CompiledCode&>(code).IsInitialized());
}

TEST(CompiledCode, DebugCompileCarriesLineAndNameTables)
{
    EngineDir();
    const char* script =
        "Dim Count\n"      // 1
        "Sub F(p)\n"       // 2
        "  Dim loc\n"      // 3
        "  loc = p + 1\n"  // 4
        "  loc = loc[1]\n" // 5: a number has no fields
        "End Sub\n"        // 6
        "Count = 1\n"      // 7
        "F Count\n";       // 8
    SCompileListing listing = CompileScriptText(script, true, 0x42);
    ASSERT_EQ(listing.m_nResult, 0) << FormatListing(listing);
    auto pDebug = std::dynamic_pointer_cast<CMacroCodeDebug>(listing.m_pCode);
    ASSERT_TRUE(pDebug);
    EXPECT_TRUE(pDebug->is_debug_mode());

    std::vector<uint32_t> tags;
    for (const auto& line : listing.m_vecLuaLines)
        tags.push_back(line.first);
    std::vector<uint32_t> table(pDebug->line_num_table().begin(), pDebug->line_num_table().end());
    EXPECT_EQ(table, tags);
    EXPECT_EQ(table, (std::vector<uint32_t>{0, 0, 4, 5, 0, 0, 7, 8, 0}));

    std::vector<std::pair<std::string, std::string>> names;
    // Maps each script name to its Lua identifier. Names local to F carry an "F:" prefix.
    for (const auto& pair : pDebug->var_name_table())
        names.emplace_back(pair.key(), pair.value());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Count", "id434f554e54"}, {"F:loc", "id463a4c4f43"}, {"F:p", "id463a50"}};
    EXPECT_EQ(names, expected);

    // The debug dump keeps Lua's lines, which the table turns into script lines.
    SRun run = RunCompiled(*pDebug, 0x42);
    ASSERT_TRUE(run.m_bLoaded) << run.m_strError;
    size_t nPos = run.m_strError.find("]:");
    ASSERT_NE(nPos, std::string::npos) << run.m_strError;
    unsigned long nLuaLine = std::stoul(run.m_strError.substr(nPos + 2));
    ASSERT_GE(nLuaLine, 1u);
    ASSERT_LE(nLuaLine, table.size());
    EXPECT_EQ(table[nLuaLine - 1], 5u) << run.m_strError;
}

// Puts two library chunks into the compile's map, as imports do.
class CLibraryProbeCompiler : public CCompiler
{
public:
    // Each call adds the two libraries only while the map is present and empty, so later calls
    // leave it unchanged. "B" is inserted before "a".
    int IsNeedGenerateCodeBlock() override
    {
        if (m_pMapCmdLibCompiledInfo != nullptr && m_pMapCmdLibCompiledInfo->empty())
        {
            AddLibrary("B", "LIBB = 2");
            AddLibrary("a", "LIBA = 1");
        }
        return 1;
    }

private:
    // Dumps the loaded text as a binary chunk into a string and stores it under its name, with a
    // two-entry line table and one name pair. A failed ASSERT returns from this function early.
    void AddLibrary(const std::string& strName, const char* pText)
    {
        lua_State* L = luaL_newstate();
        ASSERT_EQ(luaL_loadstring(L, pText), 0);
        std::stringstream stream;
        ASSERT_EQ(DumpLuaFunction(L, &CCompiler::StreamDumpWriter, &stream, 1), 0);
        lua_close(L);
        SCmdLibCompiledInfo info;
        info.m_strName = strName;
        info.m_strLuaCode = stream.str();
        info.m_vecLineNumTable = {0, 1};
        info.m_listVarNamePairs = {{"v", "id56"}};
        (*m_pMapCmdLibCompiledInfo)[strName] = info;
    }
};

// In the record, "a" comes before "B" even though "B" has the lower byte value. So the record's
// order is not plain byte order of the names, and not insertion order either.
TEST(CompiledCode, LibraryChunksTravelKeyedInNameOrder)
{
    EngineDir();
    const uint64_t nKey = 0x0102030405060708ULL;
    CLibraryProbeCompiler compiler;
    compiler.SetDebugMode(1);
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = "TracePrint \"x\"\n";
    compiler.SetMacroText(pText);
    ASSERT_EQ(compiler.Compile(nKey), 0);
    auto pCode = compiler.GetMacroCode();
    ASSERT_EQ(pCode->cmd_lib_compiled_info_size(), 2);
    EXPECT_EQ(pCode->cmd_lib_compiled_info(0).cmd_lib_name(), "a");
    EXPECT_EQ(pCode->cmd_lib_compiled_info(1).cmd_lib_name(), "B");
    EXPECT_EQ(pCode->cmd_lib_compiled_info(1).line_num_table_size(), 2);
    ASSERT_EQ(pCode->cmd_lib_compiled_info(1).var_name_table_size(), 1);
    EXPECT_EQ(pCode->cmd_lib_compiled_info(1).var_name_table(0).value(), "id56");

    // Library chunks unscramble with the same key as the script; if they did not, the binary-only
    // load would fail.
    SRun run = RunCompiled(*pCode, nKey);
    ASSERT_TRUE(run.m_bLoaded) << run.m_strError;
    EXPECT_EQ(run.m_vecCalls, std::vector<std::string>{"TracePrint,_1:,x"});
}

// The compiler is destroyed in the inner scope, but the shared pointer still holds a usable code
// record.
TEST(CompiledCode, OutputOutlivesTheCompiler)
{
    EngineDir();
    std::shared_ptr<CMacroCode> pCode;
    {
        CCompiler compiler;
        auto pText = std::make_shared<CMacroText>();
        pText->m_strScript = "KeyPress \"B\", 1";
        pText->set_macro_name("kept");
        compiler.SetMacroText(pText);
        ASSERT_EQ(compiler.Compile(0), 0);
        pCode = compiler.GetMacroCode();
    }
    EXPECT_EQ(pCode->macro_name(), "kept");
    EXPECT_EQ(RunCompiled(*pCode, 0).m_vecCalls, std::vector<std::string>{"KeyPress,B,1"});
}

// Four threads compile 20 times each. Each thread's undefined name differs, so diagnostics that
// land in the wrong compile show up as a wrong name. No "mrv_err_file" file may be left
// afterwards.
TEST(CompileLock, ThreadsNeverMixTheirDiagnostics)
{
    EngineDir();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([t, &failures] {
            std::string name = "name" + std::to_string(t);
            std::string expected = "错误：第2行：名称" + name + "没有定义。错误码=1889";
            for (int i = 0; i < 20; ++i)
            {
                SCompileListing listing = CompileScriptText("Dim a\n" + name + " = a\n", false, 0);
                // Failures are counted atomically and checked after join, instead of asserting
                // inside the threads.
                if (listing.m_nResult != 3 || listing.m_vecErrors != std::vector<std::string>{expected})
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountFiles("mrv_err_file"), 0);
}

// Compiles another script in the middle of its own translation, on the same
// thread, as a library import does.
class CNestingCompiler : public CCompiler
{
public:
    SCompileListing m_inner;
    bool m_bDone = false;

    // On the first call only, it compiles an inner script on the same thread and then reopens the
    // outer compile's error file through m_errMgr before returning.
    int IsNeedGenerateCodeBlock() override
    {
        if (!m_bDone)
        {
            m_bDone = true;
            m_inner = CompileScriptText("y = 2\n", false, 0);
            m_errMgr.OpenErrFile();
        }
        return 1;
    }
};

TEST(CompileLock, NestedCompileOnTheSameThread)
{
    EngineDir();
    CNestingCompiler compiler;
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = "x = 1 !  \nDim z\nz = q\n";
    compiler.SetMacroText(pText);
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_COMPILE_ERRORS);
    std::vector<std::string> errors;
    for (const auto& e : compiler.GetListCompileError())
        errors.push_back(e.m_strErrorMessage);
    std::vector<std::string> expected = {
        "词法错误：第1行，第6个字符：（错误码0）无法正确识别。",
        "错误：第1行：名称x没有定义。错误码=1889",
        "错误：第3行：名称q没有定义。错误码=1889",
    };
    EXPECT_EQ(errors, expected);
    // The inner compile's error stays in its own listing and does not appear in the outer one, and
    // no error file is left behind.
    EXPECT_EQ(compiler.m_inner.m_vecErrors, std::vector<std::string>{"错误：第1行：名称y没有定义。错误码=1889"});
    EXPECT_EQ(CountFiles("mrv_err_file"), 0);
}

} // namespace
} // namespace test
} // namespace VelmarLua
