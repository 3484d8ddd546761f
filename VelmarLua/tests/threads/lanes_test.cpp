// The lanes module as Lua code sees it: configure, gen, lane handles,
// lindas, finalizers, cancellation.

#include <gtest/gtest.h>

#include <string>

#include "Lanes.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace {

// Each test gets a fresh Lua state with the standard libraries and the embedded lanes opener, and
// that state is closed in TearDown.
class LanesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The opener must leave exactly one value on the stack. It is popped so that each test
        // starts from an empty stack.
        luaopen_lanes_embedded(L, nullptr);
        ASSERT_EQ(1, lua_gettop(L));
        lua_pop(L, 1);
    }
    void TearDown() override { lua_close(L); }

    // Runs text; returns "" or the error message.
    std::string Run(const char* text)
    {
        // Clearing the stack discards the results of an earlier Run, so on failure the top slot
        // holds this error. A failed Lua assert comes back here as its message.
        lua_settop(L, 0);
        if (luaL_loadstring(L, text) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
        {
            // lua_tostring gives nullptr for an error value that is neither a string nor a number,
            // such as a table.
            const char* msg = lua_tostring(L, -1);
            return msg ? msg : "(no message)";
        }
        return "";
    }

    lua_State* L = nullptr;
};

// The trailing space lets the appended text follow as the next statement. Timers are turned off
// for every test that uses this prelude.
const char* const PRELUDE = "local lanes = require 'lanes'.configure{with_timers = false} ";

std::string Cat(const char* a, const char* b)
{
    return std::string(a) + b;
}

TEST_F(LanesTest, EmbeddedOpenerRegistersCoreAndModule)
{
    // configure with no settings returns the module itself, and calling configure again on that
    // result returns it once more.
    EXPECT_EQ("", Run("local m = require 'lanes' assert(type(m.configure) == 'function') "
                      "assert(type(require 'lanes.core'.gen) == 'function') "
                      "local c = m.configure() assert(c == m and c.configure() == m) "
                      "assert(type(m.gen) == 'function' and type(m.linda) == 'function')"));
}

TEST_F(LanesTest, ConfigureRefusesBadSettings)
{
    // A result of npos would mean the expected phrase is missing from the returned error.
    EXPECT_NE(std::string::npos, Run("require 'lanes'.configure{colour = 1}").find("unknown setting 'colour'"));
    EXPECT_NE(std::string::npos,
              Run("require 'lanes'.configure{on_state_create = 3}").find("bad value for setting 'on_state_create'"));
}

TEST_F(LanesTest, LaneReturnsItsResultsThroughJoin)
{
    // join hands back every result, including null and a table, and a second join returns the same
    // first result again.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local h = lanes.gen('*', function(a, b) return a + b, 'x', null, {b} end)(2, 3) "
                                   "local r1, r2, r3, r4 = h:join() "
                                   "assert(r1 == 5 and r2 == 'x' and r3 == null and r4[1] == 3) "
                                   "assert(h.status == 'done') "
                                   "local again = h:join() assert(again == 5)")
                          .c_str()));
}

TEST_F(LanesTest, LaneErrorReachesJoin)
{
    // A lane that fails makes join give null first, then the error message, and its status becomes
    // 'error'.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local h = lanes.gen('*', function() error('boom') end)() "
                                   "local ok, err = h:join() "
                                   "assert(ok == null and err:find('boom'), tostring(err)) "
                                   "assert(h.status == 'error')")
                          .c_str()));
}

TEST_F(LanesTest, LaneStateIsMadeInOrder)
{
    // Libraries before on_state_create (it uses package), on_state_create
    // before the required modules (it preloads one), the globals after them
    // (they overwrite what the module set), the body last.
    EXPECT_EQ("", Run(Cat("", "local m = require 'lanes' "
                              "local lanes = m.configure{on_state_create = function() "
                              "  LOG = {'create'} "
                              "  package.preload.mymod = function() LOG[#LOG + 1] = 'require' FROM = 'req' return {} end "
                              "end} "
                              "local h = lanes.gen('*', {globals = {FROM = 'glob', G1 = 1}, required = {'mymod'}}, "
                              "  function(a) return table.concat(LOG, ','), FROM, G1, a end)('arg') "
                              "local log, from, g1, a = h:join() "
                              "assert(log == 'create,require', log) assert(from == 'glob') "
                              "assert(g1 == 1 and a == 'arg')")
                          .c_str()));
}

TEST_F(LanesTest, LibrariesAsAsked)
{
    // 'base,string' opens only those two libraries, so math and os are absent inside the lane. A
    // bad library name or an unknown option fails at gen, and a coroutine argument fails when the
    // lane is started.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local h = lanes.gen('base,string', function() return type(string), type(math), type(os) end)() "
                                   "local s, m, o = h:join() assert(s == 'table' and m == 'null' and o == 'null') "
                                   "local ok, err = pcall(lanes.gen, 'base,nosuch', function() end) "
                                   "assert(not ok and err:find(\"bad library name 'nosuch'\"), err) "
                                   "ok, err = pcall(lanes.gen, '*', {colour = 1}, function() end) "
                                   "assert(not ok and err:find(\"unknown option 'colour'\"), err) "
                                   "ok, err = pcall(lanes.gen('*', function() end), coroutine.create(print)) "
                                   "assert(not ok and err:find('coroutine'), err)")
                          .c_str()));
}

TEST_F(LanesTest, LindaSharedByTwoLanesAndTheCaller)
{
    // Each lane waits for one 'go' value and replies n times that value: 1*10 + 2*10 gives 30. get
    // does not consume the slot, set with no value clears it, and send queues each value
    // separately, null included.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local l = lanes.linda() "
                                   "local g = lanes.gen('*', function(n) "
                                   "  local k, v = l:receive(10, 'go') "
                                   "  l:send('back', n * v) return true end) "
                                   "local a, b = g(1), g(2) "
                                   "l:send('go', 10) l:send('go', 10) "
                                   "local sum = 0 "
                                   "for i = 1, 2 do local k, v = l:receive(10, 'back') assert(k == 'back') sum = sum + v end "
                                   "assert(sum == 30, sum) assert(a:join() and b:join()) "
                                   "assert(l:receive(0, 'back') == null) "
                                   "l:set('x', 1) l:set('x', 2) assert(l:get('x') == 2) assert(l:get('x') == 2) "
                                   "l:set('x') assert(l:get('x') == null) "
                                   "l:send('q', 1, null, 3) local _, v1 = l:receive('q') local _, v2 = l:receive('q') "
                                   "assert(v1 == 1 and v2 == null and select(2, l:receive(0, 'q')) == 3) "
                                   "assert(not pcall(l.send, l, {}, 1)) assert(not pcall(l.send, l, 'k'))")
                          .c_str()));
}

TEST_F(LanesTest, FinalizerGetsTheErrorAndRunsBeforeTheStateCloses)
{
    // The finalizer gets null on success and the error value on failure. Its event always comes
    // before the __gc event, and set_finalizer fails when it is called outside a lane.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local l = lanes.linda() "
                                   "local body = function(fail) "
                                   "  KEEP = setmetatable({}, {__gc = function() l:send('ev', 'closed') end}) "
                                   "  set_finalizer(function(err) l:send('ev', 'final:' .. tostring(err)) end) "
                                   "  if fail then error('bad', 0) end return 1 end "
                                   "local g = lanes.gen('*', body) "
                                   "local ok = g(false) assert(ok:join() == 1) "
                                   "assert(select(2, l:receive(0, 'ev')) == 'final:null') "
                                   "assert(select(2, l:receive(0, 'ev')) == 'closed') "
                                   "local bad = g(true) assert(bad:join() == null) "
                                   "assert(select(2, l:receive(0, 'ev')) == 'final:bad') "
                                   "assert(select(2, l:receive(0, 'ev')) == 'closed') "
                                   "assert(not pcall(set_finalizer, print))")
                          .c_str()));
}

TEST_F(LanesTest, CancelStopsALoopingAndAWaitingLane)
{
    // cancelstep 10 lets cancel stop a loop that makes no calls, and a receive with no timeout is
    // cancelled too. Cancel on a finished lane still returns true, and a cancelled lane's join
    // yields no values.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local l = lanes.linda() "
                                   "local loop = lanes.gen('*', {cancelstep = 10}, function() "
                                   "  set_finalizer(function(e) l:send('ev', e == lanes.cancel_error) end) "
                                   "  while true do end end)() "
                                   "local wait = lanes.gen('*', function() l:receive('never') end)() "
                                   "l:receive(0.05, 'nothing') "
                                   "assert(loop:cancel(10) == true) assert(loop.status == 'cancelled') "
                                   "assert(select(2, l:receive(0, 'ev')) == true) "
                                   "assert(wait:cancel(10) == true) assert(wait.status == 'cancelled') "
                                   "assert(select('#', loop:join()) == 0) "
                                   "local h = lanes.gen('*', function() return 1 end)() "
                                   "assert(h:join(10) == 1) assert(h:cancel() == true) "
                                   "local t = lanes.gen('*', function() return l:receive(0.05, 'none') == null end)() "
                                   "assert(t:join(10) == true)")
                          .c_str()));
}

TEST_F(LanesTest, JoinTimesOutAndHandleGcDoesNotWait)
{
    // join(0.01) returns null and 'timeout' while the lane waits. Collecting the dropped handle
    // does not block, and the lane still finishes and runs its finalizer once 'go' is sent.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local l = lanes.linda() "
                                   "local h = lanes.gen('*', function() "
                                   "  set_finalizer(function() l:send('ev', 'done') end) "
                                   "  l:receive('go') return 1 end)() "
                                   "while h.status == 'pending' do l:receive(0.001, 'none') end "
                                   "local r, why = h:join(0.01) assert(r == null and why == 'timeout') "
                                   "assert(h.status == 'waiting' or h.status == 'running', h.status) "
                                   "h = null collectgarbage() collectgarbage() "
                                   "l:send('go', true) "
                                   "assert(select(2, l:receive(10, 'ev')) == 'done')")
                          .c_str()));
}

TEST_F(LanesTest, LindaOutlivesTheLaneThatMadeIt)
{
    // A linda made inside a lane and returned from it keeps its data after the lane ends and after
    // a collection.
    EXPECT_EQ("", Run(Cat(PRELUDE, "local h = lanes.gen('*', {globals = {lanes = lanes}}, function() "
                                   "  local own = lanes.linda('own') own:set('v', 'kept') return own end)() "
                                   "local own = h:join() collectgarbage() "
                                   "assert(own:get('v') == 'kept') assert(tostring(own) == 'Linda: own')")
                          .c_str()));
}

} // namespace
