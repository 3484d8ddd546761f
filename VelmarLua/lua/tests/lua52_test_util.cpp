/*
 * Runs test chunks in a Lua state and captures their errors as strings. State opens a new state
 * with the standard libraries and closes it on scope exit. RunChunk puts Traceback under the
 * loaded chunk as the pcall handler, so runtime errors carry a stack trace. CompactParse restores
 * the stack height afterwards. CompileAndDump compiles source text and collects the dump through
 * AppendWriter.
 */
#include "lua52_test_util.h"

#include "rvlua.h"

#include <fstream>
#include <sstream>

namespace lua52test {

State::State()
    : m_pL(luaL_newstate())
{
    luaL_openlibs(m_pL);
}

State::~State()
{
    lua_close(m_pL);
}

static int Traceback(lua_State* L)
{
    const char* msg = lua_tostring(L, 1);
    // A non-string error value still gets a message through luaL_tolstring. Level 1 starts the
    // trace at the function that raised the error.
    luaL_traceback(L, L, msg ? msg : luaL_tolstring(L, 1, nullptr), 1);
    return 1;
}

std::string RunChunk(lua_State* L, const std::string& chunk, const std::string& name,
                     const std::string& arg)
{
    int base = lua_gettop(L);
    lua_pushcfunction(L, Traceback);
    std::string result;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), nullptr) != LUA_OK) {
        result = std::string("load: ") + lua_tostring(L, -1);
    } else {
        lua_pushstring(L, arg.c_str());
        // The handler sits at base + 1 because base was the stack top before Traceback was pushed.
        if (lua_pcall(L, 1, 0, base + 1) != LUA_OK)
            result = luaL_tolstring(L, -1, nullptr);
    }
    // Drops the handler and any chunk or error message, so each call leaves the stack as it found
    // it.
    lua_settop(L, base);
    return result;
}

static int AppendWriter(lua_State*, const void* p, size_t n, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    // Returning 0 lets the dump go on.
    return 0;
}

std::string CompileAndDump(lua_State* L, const std::string& text, const std::string& name,
                           bool strip)
{
    std::string out;
    // Mode "t" refuses binary input, so only source text is compiled.
    if (luaL_loadbufferx(L, text.data(), text.size(), name.c_str(), "t") == LUA_OK)
        rvlua_dump(L, AppendWriter, &out, strip ? 1 : 0);
    // Pops the one value left, either the compiled function or the load error.
    lua_pop(L, 1);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace lua52test
