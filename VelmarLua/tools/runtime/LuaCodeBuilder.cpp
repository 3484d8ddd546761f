/*
 * Builds compiled-code records from Lua source without the script compiler. The text is loaded in
 * a throwaway Lua state and dumped as a chunk into a string through AppendChunk. The dumped bytes
 * are complemented and then encrypted with the code key, in place. MakeMacroCode wraps that result
 * in a CMacroCode whose line table maps each Lua line to the script line with the same number, and
 * adds the repeat settings and a fixed name.
 */
#include "LuaCodeBuilder.h"

#include <algorithm>

#include "MacroEncrypt.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "rvlua.h"
}

namespace RvRunTools {

namespace {

// Writer for rvlua_dump: each piece is appended to the std::string passed as pData. Returning 0
// lets the dump continue.
int AppendChunk(lua_State* /*L*/, const void* p, size_t n, void* pData)
{
    static_cast<std::string*>(pData)->append(static_cast<const char*>(p), n);
    return 0;
}

} // namespace

bool ScrambleLuaText(const std::string& strLua, uint64_t nCodeKey, std::string& strCode, std::string& strError)
{
    lua_State* L = luaL_newstate();
    if (!L)
    {
        strError = "no Lua state";
        return false;
    }
    bool bOk = false;
    strCode.clear();
    // Mode "t" accepts source text only, so a precompiled chunk is refused.
    if (luaL_loadbufferx(L, strLua.data(), strLua.size(), "", "t") != LUA_OK)
        strError = lua_tostring(L, -1) ? lua_tostring(L, -1) : "load failed";
    else if (rvlua_dump(L, AppendChunk, &strCode, 0) != 0)
        strError = "dump failed";
    else
        bOk = true;
    // The state is closed on every path before any scrambling. strCode is unaffected, since it
    // holds its own copy of the bytes.
    lua_close(L);
    if (!bOk)
        return false;
    unsigned char* p = reinterpret_cast<unsigned char*>(&strCode[0]);
    VelmarLua::CMacroEncrypt::ComplementCode(p, strCode.size());
    VelmarLua::CMacroEncrypt::EncryptCodeWithKey(p, static_cast<uint32_t>(strCode.size()), nCodeKey, 18);
    return true;
}

std::shared_ptr<VelmarLua::CMacroCode> MakeMacroCode(const std::string& strLua, uint64_t nCodeKey,
                                                     uint32_t nRepeatType, uint32_t nRepeatTime,
                                                     std::string& strError)
{
    std::string strCode;
    if (!ScrambleLuaText(strLua, nCodeKey, strCode, strError))
        return nullptr;
    auto pCode = std::make_shared<VelmarLua::CMacroCode>();
    pCode->set_lua_code(strCode);
    // Lines are the newlines plus one: "a\nb" gives 2 entries and "a\nb\n" gives 3.
    uint32_t nLines = static_cast<uint32_t>(std::count(strLua.begin(), strLua.end(), '\n')) + 1;
    for (uint32_t i = 1; i <= nLines; ++i)
        pCode->add_line_num_table(i);
    pCode->set_repeat_type(nRepeatType);
    pCode->set_repeat_time(nRepeatTime);
    pCode->set_macro_name("script");
    return pCode;
}

} // namespace RvRunTools
