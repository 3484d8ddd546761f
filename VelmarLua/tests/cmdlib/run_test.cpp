// What comes out runs: a compiled script that imports a library and a
// plug-in, unscrambled and run in the changed interpreter with a stand-in
// LuaAuxLib; and the rvcompile driver against files in its --dir folder.

#include <sys/wait.h>

#include <cstdio>

#include "CmdLibTestEnv.h"
#include "CompilerLuaDump.h"
#include "Macro.h"
#include "MacroEncrypt.h"

extern "C" {
#include "lualib.h"
}

namespace VelmarLua {
namespace test {
namespace {

// Every LuaAuxLib call is recorded as "Name,arg,arg...".
const char* const STUB_LIB = R"lua(
calls = {}
LuaAuxLib = setmetatable({}, {__index = function(t, name)
  return function(...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    calls[#calls + 1] = table.concat(parts, ",")
  end
end})
)lua";

// Takes the code by value and passes the copy through EncryptCodeWithKey with the compile key,
// then ComplementCode, before loading; mode "b" accepts only a binary chunk. On a load or run
// error the message at the stack top goes to strError.
bool RunChunk(lua_State* L, std::string strCode, uint64_t nKey, std::string& strError)
{
    CMacroEncrypt::EncryptCodeWithKey(reinterpret_cast<unsigned char*>(&strCode[0]),
                                      static_cast<uint32_t>(strCode.size()), nKey, 18);
    CMacroEncrypt::ComplementCode(reinterpret_cast<unsigned char*>(&strCode[0]), strCode.size());
    if (luaL_loadbufferx(L, strCode.data(), strCode.size(), "=chunk", "b") != 0 || lua_pcall(L, 0, 0, 0) != 0)
    {
        strError = lua_tostring(L, -1);
        return false;
    }
    return true;
}

class RunTest : public CEngineFolderTest
{
};

TEST_F(RunTest, ScriptCallsIntoItsLibraryAndPlugin)
{
    WriteFile("Str.lua", "function RVPlugin.Twice(s) return s .. s end\n");
    // The library imports Str.lua itself and keeps its own calls counter, apart from the script's
    // variables.
    WriteLibrary("tools.rvl",
                 "Import \"Str.lua\"\n"
                 "Dim calls = 0\n"
                 "Function Greet(name)\n"
                 "calls = calls + 1\n"
                 "SayString Str.Twice(name)\n"
                 "TracePrint calls\n"
                 "Greet = calls\n"
                 "End Function\n");
    SCompileListing listing = Compile(
        "Import \"tools.rvl\"\nImport \"Str.lua\"\nDim n\nn = Tools.Greet(\"ab\")\nn = Tools.Greet(Str.Twice(\"c\"))\n"
        "KeyPress \"A\", n\n",
        false, 0x1122334455667788ULL);
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    ASSERT_TRUE(listing.m_pCode);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, STUB_LIB), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    std::string strError;
    // Library chunks run first, before the main chunk that calls into them.
    for (const _CmdLibCompiledInfo& lib : listing.m_pCode->cmd_lib_compiled_info())
        ASSERT_TRUE(RunChunk(L, lib.cmd_lib_lua_code(), 0x1122334455667788ULL, strError)) << strError;
    ASSERT_TRUE(RunChunk(L, listing.m_pCode->lua_code(), 0x1122334455667788ULL, strError)) << strError;
    // Running the chunks only defines main; calling it runs the script.
    lua_getglobal(L, "main");
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);

    // Greet("ab") says abab with count 1; the second call gets Str.Twice("c") = cc, says cccc with
    // count 2, and KeyPress receives n = 2. RVPlugin must be nil afterwards and Str a table.
    ASSERT_EQ(luaL_loadstring(L, "return table.concat(calls, ';'), RVPlugin == nil, type(Str)"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -3), "SayString,abab;TracePrint,TOOLS_6:,1;SayString,cccc;TracePrint,TOOLS_6:,2;"
                                      "KeyPress,A,2");
    EXPECT_TRUE(lua_toboolean(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "table");
    lua_close(L);
}

TEST_F(RunTest, DriverCompilesAgainstItsFolder)
{
    WriteFile("Str.lua", "function RVPlugin.Twice(s) return s .. s end");
    WriteLibrary("tools.rvl", "Sub Hi(x)\nSayString Str.Twice(x)\nEnd Sub\nImport \"Str.lua\"\n");
    WriteFile("main.txt", "Import \"tools.rvl\"\nTools.Hi \"a\"\n");
    // stderr is merged into the pipe so any error text shows up in strOut.
    std::string cmd = std::string(RVCOMPILE_PATH) + " --dir " + m_strDir + " " + m_strDir + "main.txt 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string strOut;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        strOut.append(buf, n);
    int nStatus = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << strOut;
    // The listing gives the result, each library name, then every Lua line after its script line
    // number.
    EXPECT_EQ(strOut,
              "result 0\n"
              "library\tTOOLS\n"
              "0\tfunction main()\n"
              "2\tdo id544f4f4c53.id4849(\"a\") end\n"
              "0\tend\n");
    // The driver leaves the library's compiled file and its info file in the --dir folder.
    EXPECT_TRUE(Exists("TOOLS.mbl"));
    EXPECT_TRUE(Exists("tools.info"));
}

} // namespace
} // namespace test
} // namespace VelmarLua
