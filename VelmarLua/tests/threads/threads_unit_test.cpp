// Pieces of the script threads and the debugger that need no run.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Debugger.h"
#include "Macro.h"
#include "ThreadHelper.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace {

// Without an executor (a plain state, a coroutine) CreateThread answers with
// a message and DestroyThread does nothing.
TEST(ThreadHelperTest, NoExecutorNoCrash)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_requiref(L, "ThreadHelper", &VelmarLua::ThreadHelper::InitLib, 1);
    lua_pop(L, 1);
    ASSERT_EQ(LUA_OK, luaL_loadstring(L, "local h = ThreadHelper.CreateThread() "
                                         "ThreadHelper.DestroyThread('some error') ThreadHelper.DestroyThread() "
                                         "local ok, err = pcall(ThreadHelper.InitThread) "
                                         "return h, ok, err"));
    ASSERT_EQ(LUA_OK, lua_pcall(L, 0, 3, 0)) << lua_tostring(L, -1);
    EXPECT_STREQ("CreateThread: this Lua state has no executor", lua_tostring(L, 1));
    EXPECT_FALSE(lua_toboolean(L, 2));
    EXPECT_NE(nullptr, std::strstr(lua_tostring(L, 3), "no executor"));
    lua_close(L);
}

TEST(DebuggerUnitTest, LineTranslator)
{
    VelmarLua::_CompiledCode code;
    for (uint32_t n : {4u, 0u, 9u})
        code.add_line_num_table(n);
    VelmarLua::CDebugInfoTranslator translator;
    translator.Initialize(code);
    const std::pair<int, uint32_t> cases[] = {{-1, 0}, {0, 0}, {1, 4}, {2, 0}, {3, 9}, {4, 0}, {1000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, translator.ScriptLine(c.first)) << c.first;
}

// The plug-in file as the plug-in manager loads it at import time: a state
// with the base library alone, RVPlugin made first; its commands are the
// string keys of RVPlugin afterwards.
TEST(ThreadPluginTest, LoadsWithTheBaseLibraryAlone)
{
    lua_State* L = luaL_newstate();
    luaL_requiref(L, "_G", &luaopen_base, 1);
    lua_pop(L, 1);
    ASSERT_EQ(LUA_OK, luaL_dostring(L, "RVPlugin={}"));
    ASSERT_EQ(LUA_OK, luaL_dofile(L, THREAD_PLUGIN_PATH)) << lua_tostring(L, -1);
    lua_getglobal(L, "RVPlugin");
    ASSERT_TRUE(lua_istable(L, -1));
    std::set<std::string> setCommands;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0)
    {
        EXPECT_EQ(LUA_TSTRING, lua_type(L, -2));
        EXPECT_EQ(LUA_TFUNCTION, lua_type(L, -1));
        if (lua_type(L, -2) == LUA_TSTRING)
            setCommands.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    EXPECT_EQ((std::set<std::string>{"Create", "GetShared", "Join", "Receive", "Send", "SetShared", "Status"}),
              setCommands);
    lua_close(L);
}

} // namespace
