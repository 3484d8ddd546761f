// The native commands of LuaAuxLib, against the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "LuaAuxLib.h"
#include "RunObserver.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each test gets a cleared recorder with the pointer at (100, 200) and a fresh Lua state holding
// the standard libraries plus the LuaAuxLib commands.
class LuaAuxLibTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        m_pRecorder = CRecorderBackend::Instance();
        ASSERT_NE(m_pRecorder, nullptr);
        m_pRecorder->Clear();
        // Clicks are recorded at this position, which the mouse test checks.
        m_pRecorder->SetLocation(SEmuPoint{100, 200});
        L = luaL_newstate();
        luaL_openlibs(L);
        RegLuaAuxLibCFuns(L);
    }

    // Each test's state is closed after it runs, so no globals carry over between tests.
    void TearDown() override { lua_close(L); }

    void Do(const std::string& strLua)
    {
        // On failure, the message Lua left on top of the stack is printed with the assertion.
        ASSERT_EQ(luaL_dostring(L, strLua.c_str()), 0) << lua_tostring(L, -1);
    }

    // Key events as "d<code>" and "u<code>".
    std::vector<std::string> Keys()
    {
        std::vector<std::string> out;
        // Take returns the records and removes them, so each call sees only events after the
        // previous Take. Snapshot, used before it in the tests, leaves the records in place.
        for (const SEmuRecord& r : m_pRecorder->Take())
        {
            if (r.event.eType == EMU_EVENT_KEY_DOWN)
                out.push_back("d" + std::to_string(r.event.nKeyCode));
            else if (r.event.eType == EMU_EVENT_KEY_UP)
                out.push_back("u" + std::to_string(r.event.nKeyCode));
        }
        return out;
    }

    static long Gap(const SEmuRecord& a, const SEmuRecord& b)
    {
        // Whole milliseconds from record a to record b.
        return static_cast<long>(std::chrono::duration_cast<Ms>(b.tWhen - a.tWhen).count());
    }

    CRecorderBackend* m_pRecorder = nullptr;
    lua_State* L = nullptr;
};

TEST_F(LuaAuxLibTest, TableHoldsTheEighteenCommands)
{
    const char* names[] = {"KeyPress", "KeyGroup", "KeyDown", "KeyUp", "LeftClick", "LeftDoubleClick",
                           "LeftDown", "LeftUp", "RightClick", "RightDown", "RightUp", "MiddleClick",
                           "MoveTo", "MoveR", "Sleep", "SayString", "TracePrint", "MessageBox"};
    // Counting the pairs with lua_next shows the table holds exactly these 18 entries and nothing
    // else. The stack height is then checked to be restored.
    int nTop = lua_gettop(L);
    lua_getglobal(L, "LuaAuxLib");
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        ++n;
        lua_pop(L, 1);
    }
    EXPECT_EQ(n, 18);
    for (const char* name : names)
    {
        lua_getfield(L, -1, name);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), nTop);
}

TEST_F(LuaAuxLibTest, KeyCommandsAndCounts)
{
    // Count 3 gives three presses, which is six events, with at least 49 ms between the first down
    // and up.
    Do("LuaAuxLib.KeyPress('a', 3)");
    auto recs = m_pRecorder->Snapshot();
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_GE(Gap(recs[0], recs[1]), 49);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d0", "u0", "d0", "u0", "d0", "u0"}));

    // ENTER is not a key name and gives code 0, the same code as 'a'.
    Do("LuaAuxLib.KeyPress('ENTER', 1) LuaAuxLib.KeyPress('RETURN', 1)");
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d0", "u0", "d36", "u36"}));

    // The fractional, missing, string, negative, non-numeric and zero counts add up to four
    // presses of 'b', eight events.
    Do("LuaAuxLib.KeyPress('b', 2.9) LuaAuxLib.KeyPress('b') LuaAuxLib.KeyPress('b', '2') "
       "LuaAuxLib.KeyPress('b', -3) LuaAuxLib.KeyPress('b', 'x') LuaAuxLib.KeyPress('b', 0)");
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d11", "u11", "d11", "u11", "d11", "u11", "d11", "u11"}));

    // KeyUp matches 'shift' in lower case. null is an unset global, so nil, and gives code 0.
    Do("LuaAuxLib.KeyDown('SHIFT', 2) LuaAuxLib.KeyUp('shift', 1) LuaAuxLib.KeyDown(null, 1)");
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d56", "d56", "u56", "d0"}));
}

TEST_F(LuaAuxLibTest, KeyGroups)
{
    auto t0 = Clock::now();
    // Keys go down left to right and come up in reverse order. Six events with 50 ms after each
    // make at least 300 ms.
    Do("LuaAuxLib.KeyGroup('CTRL+SHIFT+s')");
    EXPECT_GE(Clock::now() - t0, Ms(300));
    auto recs = m_pRecorder->Snapshot();
    ASSERT_EQ(recs.size(), 6u);
    for (size_t i = 1; i < recs.size(); ++i)
        EXPECT_GE(Gap(recs[i - 1], recs[i]), 49);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d55", "d56", "d1", "u1", "u56", "u55"}));

    // Splitting on '+' gives "NUM" and two empty names, all code 0, so three downs and three ups.
    Do("LuaAuxLib.KeyGroup('NUM++')");
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d0", "d0", "d0", "u0", "u0", "u0"}));
    // An empty group counts as one empty name: a single press of code 0.
    Do("LuaAuxLib.KeyGroup('')");
    EXPECT_EQ(Keys(), (std::vector<std::string>{"d0", "u0"}));
}

struct SMouseCase
{
    const char* pszCommand;
    std::vector<EMU_EVENT_TYPE> types;
};

TEST_F(LuaAuxLibTest, MouseCommandsAndTheirActions)
{
    const SMouseCase cases[] = {
        {"LeftClick", {EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP}},
        {"RightClick", {EMU_EVENT_RIGHT_MOUSE_DOWN, EMU_EVENT_RIGHT_MOUSE_UP}},
        {"MiddleClick", {EMU_EVENT_OTHER_MOUSE_DOWN, EMU_EVENT_OTHER_MOUSE_UP}},
        {"LeftDoubleClick",
         {EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP, EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP}},
        {"LeftDown", {EMU_EVENT_LEFT_MOUSE_DOWN}},
        {"LeftUp", {EMU_EVENT_LEFT_MOUSE_UP}},
        {"RightDown", {EMU_EVENT_RIGHT_MOUSE_DOWN}},
        {"RightUp", {EMU_EVENT_RIGHT_MOUSE_UP}},
    };
    for (const SMouseCase& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        // Count 2 repeats the action twice, while counts 0 and -1 add nothing. So the record count
        // is twice the action's length.
        Do(std::string("LuaAuxLib.") + c.pszCommand + "(2) LuaAuxLib." + c.pszCommand + "(0) LuaAuxLib." +
           c.pszCommand + "(-1)");
        auto recs = m_pRecorder->Take();
        ASSERT_EQ(recs.size(), 2 * c.types.size());
        for (size_t i = 0; i < recs.size(); ++i)
        {
            EXPECT_EQ(recs[i].event.eType, c.types[i % c.types.size()]);
            EXPECT_EQ(recs[i].event.location.x, 100);
            EXPECT_EQ(recs[i].event.location.y, 200);
        }
    }
}

TEST_F(LuaAuxLibTest, Moves)
{
    // MoveR adds to the last position: (10, 20) + (10, -5) gives (20, 15). '3' converts to 3 and a
    // table to 0. -1.9 truncates to -1, and 2^32 + 5 wraps to 5. MoveR(0, 0) still records a move.
    Do("LuaAuxLib.MoveTo(10, 20) LuaAuxLib.MoveR(10, -5) LuaAuxLib.MoveTo('3', {}) "
       "LuaAuxLib.MoveTo(-1.9, 2^32 + 5) LuaAuxLib.MoveR(0, 0)");
    auto recs = m_pRecorder->Take();
    const double expected[][2] = {{10, 20}, {20, 15}, {3, 0}, {-1, 5}, {-1, 5}};
    ASSERT_EQ(recs.size(), 5u);
    for (size_t i = 0; i < recs.size(); ++i)
    {
        EXPECT_EQ(recs[i].event.eType, EMU_EVENT_MOUSE_MOVED);
        EXPECT_EQ(recs[i].event.location.x, expected[i][0]) << i;
        EXPECT_EQ(recs[i].event.location.y, expected[i][1]) << i;
    }
}

TEST_F(LuaAuxLibTest, SleepAndItsArgument)
{
    auto t0 = Clock::now();
    Do("LuaAuxLib.Sleep(0) LuaAuxLib.Sleep(null) LuaAuxLib.Sleep() LuaAuxLib.Sleep(-500) LuaAuxLib.Sleep('x')");
    // None of these waits: far below what a wrapped or negative wait would take.
    EXPECT_LT(Clock::now() - t0, Ms(1000));
    t0 = Clock::now();
    Do("LuaAuxLib.Sleep(120)");
    EXPECT_GE(Clock::now() - t0, Ms(120));
    t0 = Clock::now();
    Do("LuaAuxLib.Sleep(2.5)");
    // A wait of 2.5 ms is cut to 2 ms.
    EXPECT_GE(Clock::now() - t0, Ms(2));

    lua_pushnumber(L, 1e12);
    // Values beyond the limit clamp to MAX_SLEEP_MS, and negative values clamp to 0.
    EXPECT_EQ(LuaAuxLibMilliseconds(L, -1), MAX_SLEEP_MS);
    lua_pushnumber(L, -1e12);
    EXPECT_EQ(LuaAuxLibMilliseconds(L, -1), 0u);
    lua_pushnumber(L, 4294967.9);
    // The fraction is dropped: 4294967.9 gives 4294967.
    EXPECT_EQ(LuaAuxLibMilliseconds(L, -1), 4294967u);
    lua_pushnumber(L, 4294967295.0);
    // The largest 32-bit value passes through unchanged as a count.
    EXPECT_EQ(LuaAuxLibCount(L, -1), 4294967295u);
    // Beyond 32 bits a count would be billions of events: none.
    lua_pushnumber(L, 4294967296.0);
    EXPECT_EQ(LuaAuxLibCount(L, -1), 0u);
    lua_pushnumber(L, 1e30);
    EXPECT_EQ(LuaAuxLibCount(L, -1), 0u);
    lua_pushnumber(L, -1e30);
    EXPECT_EQ(LuaAuxLibCount(L, -1), 0u);
    lua_pushnumber(L, 0.0 / 0.0);
    // NaN gives a count of 0.
    EXPECT_EQ(LuaAuxLibCount(L, -1), 0u);
    lua_pushnumber(L, -2.9);
    // Coordinates truncate toward zero: -2.9 gives -2.
    EXPECT_EQ(LuaAuxLibCoordinate(L, -1), -2);
    // Drops the values pushed above.
    lua_settop(L, 0);
}

TEST_F(LuaAuxLibTest, SayStringTypesTextThenWaits)
{
    auto t0 = Clock::now();
    Do("LuaAuxLib.SayString('A\xC3\xA9')");
    EXPECT_GE(Clock::now() - t0, Ms(50));
    auto recs = m_pRecorder->Take();
    // Each character gives one down and one up, so two characters make four records. The second
    // character is typed whole from its two UTF-8 bytes.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].event.strUnicode, U"A");
    EXPECT_EQ(recs[2].event.strUnicode, U"\u00E9");

    // A nil argument types "null", while a table or no argument at all types "unknown".
    const std::pair<const char*, std::u32string> cases[] = {
        {"12", U"12"},
        {"null", U"null"},
        {"true", U"true"},
        {"{}", U"unknown"},
        {"", U"unknown"},
        {"0.1", U"0.1"},
    };
    for (const auto& c : cases)
    {
        Do(std::string("LuaAuxLib.SayString(") + c.first + ")");
        std::u32string typed;
        for (const SEmuRecord& r : m_pRecorder->Take())
            if (r.event.eType == EMU_EVENT_KEY_DOWN)
                typed += r.event.strUnicode;
        EXPECT_EQ(typed, c.second) << c.first;
    }
}

TEST_F(LuaAuxLibTest, MessageBoxShowsItsText)
{
    Do("LuaAuxLib.MessageBox(12) LuaAuxLib.MessageBox('bad \\255 byte') LuaAuxLib.MessageBox()");
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].eKind, SEmuRecord::KIND_ALERT);
    EXPECT_EQ(recs[0].strHeader, "Ravlin");
    EXPECT_EQ(recs[0].strMessage, "12");
    // The invalid byte is replaced by this three-byte sequence rather than dropped.
    EXPECT_EQ(recs[1].strMessage, "bad \xEF\xBF\xBD byte");
    // A MessageBox call with no argument shows "unknown".
    EXPECT_EQ(recs[2].strMessage, "unknown");
}

TEST(TraceTagTest, OwnerAndLine)
{
    struct SCase
    {
        const char* pszTag;
        const char* pszOwner;
        unsigned int nLine;
    };
    // The tag is cut at its first colon and then at its last underscore. The part before the
    // underscore is the owner, and the digits after it are the line. Leading spaces are skipped,
    // and parsing stops at the first non-digit. With no underscore, the whole tag is the owner and
    // the line is 0.
    const SCase cases[] = {
        {"Lib_A_12:", "Lib_A", 12},
        {"main_7:", "main", 7},
        {"abc:", "abc", 0},
        {"_5:", "", 5},
        {"x_ 42z:", "x", 42},
        {"x_:", "x", 0},
        {"nocolon_3", "nocolon", 3},
        {"a_1:b_2:", "a", 1},
        {"", "", 0},
    };
    for (const SCase& c : cases)
    {
        std::string strOwner;
        // Starts at 99 so that each case expecting 0 proves the line is always written.
        unsigned int nLine = 99;
        SplitTraceTag(c.pszTag, strOwner, nLine);
        EXPECT_EQ(strOwner, c.pszOwner) << c.pszTag;
        EXPECT_EQ(nLine, c.nLine) << c.pszTag;
    }
}

TEST(TracePrintRunTest, MessagesReachTheObserver)
{
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
    CRunObserver& observer = CRunObserver::Instance();
    std::string key = UniqueKey("trace");
    // Arguments are joined with single spaces and end with a newline. nil shows as "null" and a
    // table as "unknown", and a tag alone prints just the newline.
    VelmarLua::CExecutorMgr::RunMacro(
        key,
        LuaCode("function main() LuaAuxLib.TracePrint('Lib_A_12:', 'x', 3, null, true) "
                "LuaAuxLib.TracePrint('main_7:') LuaAuxLib.TracePrint('abc:', 0.5, {}) end"),
        0);
    ASSERT_TRUE(observer.WaitStopped(key));
    std::vector<SNotice> traces;
    for (const SNotice& n : observer.ForKey(key))
        if (n.eKind == SNotice::KIND_TRACE)
            traces.push_back(n);
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].strOwner, "Lib_A");
    EXPECT_EQ(traces[0].nLine, 12u);
    EXPECT_EQ(traces[0].strText, "x 3 null true\n");
    EXPECT_EQ(traces[1].strOwner, "main");
    EXPECT_EQ(traces[1].nLine, 7u);
    EXPECT_EQ(traces[1].strText, "\n");
    EXPECT_EQ(traces[2].strOwner, "abc");
    EXPECT_EQ(traces[2].nLine, 0u);
    EXPECT_EQ(traces[2].strText, "0.5 unknown\n");
    // The fourth trace is the turn's end line.
    EXPECT_EQ(traces[3].strText, TURN_END);
}

} // namespace
