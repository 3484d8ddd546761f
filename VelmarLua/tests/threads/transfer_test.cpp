// Values crossing from one Lua state into another.

#include <gtest/gtest.h>

#include <string>

#include "Lanes.h"
#include "LanesInternal.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

using VelmarLua::Lanes::TransferValues;

namespace {

class TransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        A = NewState();
        B = NewState();
    }
    void TearDown() override
    {
        lua_close(A);
        lua_close(B);
    }

    static lua_State* NewState()
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_lanes_embedded(L, nullptr);
        lua_pop(L, 1);
        return L;
    }

    // Runs text in L; its results stay on the stack.
    static void Run(lua_State* L, const char* text)
    {
        // ASSERT_EQ only returns from Run itself, so a failed load or call is reported but the
        // calling test keeps going. On failure the error message at the top of the stack is
        // printed.
        ASSERT_EQ(LUA_OK, luaL_loadstring(L, text)) << lua_tostring(L, -1);
        ASSERT_EQ(LUA_OK, lua_pcall(L, 0, LUA_MULTRET, 0)) << lua_tostring(L, -1);
    }

    // Moves the global name of A into B's global of the same name.
    void Move(const char* name)
    {
        lua_getglobal(A, name);
        std::string err;
        // Copies one value, the one at A's top, onto B's stack. It is then popped from A, and B's
        // copy is stored under the same global name. Popping A only after the copy keeps the
        // source value alive during it.
        ASSERT_TRUE(TransferValues(A, -1, 1, B, true, err)) << err;
        lua_pop(A, 1);
        lua_setglobal(B, name);
    }

    lua_State* A = nullptr;
    lua_State* B = nullptr;
};

// f(1) in B gives 1 + k(10) + t.n(1) + g(100) = 112. So the upvalues come from A, while g and seen
// are read and written in B's globals. rec(5) = 120 shows that fact's self-referencing upvalue
// still works after the move.
TEST_F(TransferTest, FunctionKeepsItsUpvaluesAndTakesTheTargetsGlobals)
{
    Run(A, "local k = 10 local t = {n = 1} "
           "function f(x) seen = x return x + k + t.n + g end "
           "local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end "
           "rec = fact");
    Move("f");
    Move("rec");
    Run(B, "g = 100 return f(1), seen, rec(5)");
    EXPECT_EQ(112, lua_tointeger(B, -3));
    EXPECT_EQ(1, lua_tointeger(B, -2)); // the function wrote B's global table
    EXPECT_EQ(120, lua_tointeger(B, -1));
    lua_getglobal(A, "seen");
    EXPECT_TRUE(lua_isnil(A, -1));
}

// The stack results in B are, from -8 to -1: self, parent, twice, missing, t[3], t[true], #t.s, G.
// The string 'a\0b' must keep its embedded zero, giving length 3. A's _G must map to B's own
// global table.
TEST_F(TransferTest, TableKeepsCyclesSharingAndMetatable)
{
    Run(A, "t = {1, 2, 'x', [true] = false, s = 'a\\0b'} t.self = t t.sub = {parent = t} t.twice = {t.sub, t.sub} "
           "t.G = _G "
           "setmetatable(t, {__index = function(_, k) return k .. '!' end})");
    Move("t");
    Run(B, "return t.self == t, t.sub.parent == t, t.twice[1] == t.twice[2], t.missing, "
           "t[3], t[true], #t.s, t.G == _G");
    for (int i : {-8, -7, -6, -1})
        EXPECT_TRUE(lua_toboolean(B, i)) << i;
    EXPECT_STREQ("missing!", lua_tostring(B, -5));
    EXPECT_STREQ("x", lua_tostring(B, -4));
    EXPECT_TRUE(lua_isboolean(B, -3) && !lua_toboolean(B, -3));
    EXPECT_EQ(3, lua_tointeger(B, -2));
}

int Twice(lua_State* L)
{
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

// Twice has no upvalues, so it can cross. The light userdata must arrive as the same address.
TEST_F(TransferTest, CFunctionByPointerLightUserdataAsIs)
{
    lua_pushcfunction(A, &Twice);
    lua_setglobal(A, "twice");
    static int marker;
    lua_pushlightuserdata(A, &marker);
    lua_setglobal(A, "mark");
    Move("twice");
    Move("mark");
    Run(B, "return twice(21), string.rep('ab', 2)");
    EXPECT_EQ(42, lua_tointeger(B, -2));
    lua_getglobal(B, "mark");
    EXPECT_EQ(&marker, lua_touserdata(B, -1));
}

// Both states see one linda: B reads the 5 set in A and writes 6, and A then reads 6 back.
TEST_F(TransferTest, LindaCrossesByReference)
{
    Run(A, "lanes = require 'lanes'.configure() l = lanes.linda() l:set('k', 5)");
    Move("l");
    Run(B, "local v = l:get('k') l:set('k', v + 1) return tostring(l):sub(1, 6)");
    EXPECT_STREQ("Linda:", lua_tostring(B, -1));
    Run(A, "return l:get('k')");
    EXPECT_EQ(6, lua_tointeger(A, -1));
}

// For each refused value, err must name the reason and both stack tops must be unchanged. A 7 is
// pushed on B first so that B's check runs on a non-empty stack. Both stacks are cleared before
// the next case.
TEST_F(TransferTest, RefusedValuesLeaveBothStacksAsTheyWere)
{
    lua_pushinteger(A, 1);
    lua_pushcclosure(A, &Twice, 1);
    lua_setglobal(A, "closure");
    Run(A, "co = coroutine.create(print) file = io.stdout nested = {{x = coroutine.create(print)}} "
           "deep = {} local d = deep for i = 1, 5000 do d.next = {} d = d.next end");
    struct
    {
        const char* name;
        const char* why;
    } cases[] = {
        {"co", "coroutine"},
        {"file", "userdata"},
        {"nested", "coroutine"},
        {"closure", "C function with upvalues"},
        {"deep", "nested"},
    };
    for (const auto& c : cases)
    {
        lua_pushinteger(B, 7);
        lua_getglobal(A, c.name);
        int nTopA = lua_gettop(A), nTopB = lua_gettop(B);
        std::string err;
        EXPECT_FALSE(TransferValues(A, -1, 1, B, true, err)) << c.name;
        EXPECT_NE(std::string::npos, err.find(c.why)) << c.name << ": " << err;
        EXPECT_EQ(nTopA, lua_gettop(A)) << c.name;
        EXPECT_EQ(nTopB, lua_gettop(B)) << c.name;
        lua_settop(A, 0);
        lua_settop(B, 0);
    }
}

// Three values starting at index 1 cross in one call. The table shared by a and b's upvalue must
// arrive as a single table, so a[1] == b(). lua_setglobal pops from the top, so n receives the
// nil.
TEST_F(TransferTest, SeveralValuesShareOneCache)
{
    Run(A, "local shared = {} a = {shared} b = function() return shared end");
    lua_getglobal(A, "a");
    lua_getglobal(A, "b");
    lua_pushnil(A);
    std::string err;
    ASSERT_TRUE(TransferValues(A, 1, 3, B, true, err)) << err;
    ASSERT_EQ(3, lua_gettop(B));
    EXPECT_TRUE(lua_isnil(B, 3));
    lua_setglobal(B, "n");
    lua_setglobal(B, "b");
    lua_setglobal(B, "a");
    Run(B, "return a[1] == b()");
    EXPECT_TRUE(lua_toboolean(B, -1));
}

} // namespace
