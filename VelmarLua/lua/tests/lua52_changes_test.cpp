// The interpreter's changes seen from C: the null type name, the runner
// field, the dump with strip flag, the opcode numbering (pinned, and against
// the stock Lua 5.2 compiler when it is installed) and numerals under a
// decimal-comma locale.
#include "lua52_test_util.h"
#include "rvlua.h"

extern "C" {
#include "lopcodes.h"
#include "lstate.h"
}

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lua52test;

namespace {

// ---------------------------------------------------------------- null

TEST(LuaNull, TypeNamesAndTextForm)
{
    State L;
    // Indexed by type plus one, because LUA_TNONE is -1. nil reads as "null", and light and full
    // userdata both read as "userdata".
    const char* const expected[] = {"no value", "null", "boolean", "userdata", "number",
                                    "string", "table", "function", "userdata", "thread"};
    for (int t = LUA_TNONE; t <= LUA_TTHREAD; ++t)
        EXPECT_STREQ(expected[t + 1], lua_typename(L, t)) << t;
    lua_pushnil(L);
    EXPECT_STREQ("null", luaL_typename(L, -1));
    // luaL_tolstring gives nil the same "null" text as its type name.
    EXPECT_STREQ("null", luaL_tolstring(L, -1, nullptr));
    lua_settop(L, 0);
    // print writes null, a tab, true and a line end
    testing::internal::CaptureStdout();
    EXPECT_EQ("", RunChunk(L, "print(null, true)", "=p"));
    EXPECT_EQ("null\ttrue\n", testing::internal::GetCapturedStdout());
}

// ---------------------------------------------------------------- runner

TEST(LuaRunner, StatesAndThreadsStartWithNull)
{
    State L;
    EXPECT_EQ(nullptr, rvlua_getrunner(L));
    int executor = 0;
    rvlua_setrunner(L, &executor);
    EXPECT_EQ(&executor, rvlua_getrunner(L));

    // A thread made from C does not inherit the runner of the state it came from, and neither does
    // a coroutine created by a script.
    lua_State* T = lua_newthread(L);
    EXPECT_EQ(nullptr, rvlua_getrunner(T));
    ASSERT_EQ("", RunChunk(L, "co = coroutine.create(function() end)", "=c"));
    lua_getglobal(L, "co");
    lua_State* co = lua_tothread(L, -1);
    ASSERT_NE(nullptr, co);
    EXPECT_EQ(nullptr, rvlua_getrunner(co));
    lua_settop(L, 0);

    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(&executor, rvlua_getrunner(L)) << "the interpreter never touches the field";
    // Each new state starts with a null runner of its own.
    lua_State* L2 = luaL_newstate();
    EXPECT_EQ(nullptr, rvlua_getrunner(L2));
    lua_close(L2);
}

// Filled by RecordRunner during one chunk run and cleared before each use.
std::vector<void*> g_seenRunners;

// Call hook that records the runner of whichever thread the call runs on.
void RecordRunner(lua_State* L, lua_Debug*)
{
    g_seenRunners.push_back(rvlua_getrunner(L));
}

TEST(LuaRunner, HookInheritedByCoroutinesReadsTheirRunner)
{
    State L;
    int executor = 0;
    rvlua_setrunner(L, &executor);
    g_seenRunners.clear();
    // Coroutines created while the hook is set carry it as well. Calls inside the coroutine
    // therefore reach RecordRunner with the coroutine's state, whose runner is null.
    lua_sethook(L, RecordRunner, LUA_MASKCALL, 0);
    ASSERT_EQ("", RunChunk(L, "local co = coroutine.wrap(function() local f = function() end f() end) co()", "=h"));
    lua_sethook(L, nullptr, 0, 0);
    int onMain = 0, inCoroutine = 0;
    // Each recorded runner must be either the main state's executor or null; any other value is a
    // failure.
    for (void* r : g_seenRunners) {
        if (r == &executor)
            ++onMain;
        else if (r == nullptr)
            ++inCoroutine;
        else
            ADD_FAILURE() << "undefined runner " << r;
    }
    EXPECT_GT(onMain, 0);
    EXPECT_GT(inCoroutine, 0);
}

TEST(LuaRunner, FieldFollowsTheHookFields)
{
    // Pins the runner field's place in lua_State: directly after hook and directly before
    // openupval, with no gap on either side.
    EXPECT_EQ(offsetof(lua_State, hook) + sizeof(lua_Hook), offsetof(lua_State, runner));
    EXPECT_EQ(offsetof(lua_State, runner) + sizeof(void*), offsetof(lua_State, openupval));
}

// ---------------------------------------------------------------- dump

const char kHeader[] = "\x1bLua\x52\x00\x01\x04\x08\x04\x08\x00\x19\x93\r\n\x1a\n";

// A chunk that uses most instructions; no null or nil, so that the stock
// compiler reads it alike.
const char kSample[] =
    "local t = {1, 2, 3, x = 's'}\n"
    "local function f(a, ...) local b = select('#', ...) return a + b, ... end\n"
    "for i = 1, 3 do t[i] = t[i] * 2 - 1 / 2 % 3 ^ 2 end\n"
    "for k, v in pairs(t) do t.x = t.x .. k end\n"
    "local u = -t[1] local n = not u local l = #t\n"
    "if u == l or u < l or u <= l then u = false end\n"
    "while l > 0 do l = l - 1 end\n"
    "repeat l = l + 1 until l > 2\n"
    "local g = function() t[1] = u return t, u end\n"
    "::again:: if l < 4 then l = l + 1 goto again end\n"
    "local s = ('x'):rep(2)\n"
    "G = {f(1, 2, 3), g(), s, n, 0x7fffffff, 1e300, 2.5}\n"
    "return f(l)\n";

// lua_Writer that appends each piece to the std::string passed as ud; returning 0 lets the dump go
// on.
int AppendWriter(lua_State*, const void* p, size_t n, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

// Fails with 5, so the dump must hand that exact status back.
int FailingWriter(lua_State*, const void*, size_t, void*)
{
    return 5;
}

TEST(LuaDump, StandardHeaderAndStripFlag)
{
    State L;
    const std::string src = "local a = 1\nlocal b\nreturn a + b\n";
    std::string full = CompileAndDump(L, src, "=src", false);
    std::string stripped = CompileAndDump(L, src, "=src", true);
    // The first 18 bytes are the header, and it is the same whatever the strip flag.
    ASSERT_GE(stripped.size(), 18u);
    EXPECT_EQ(std::string(kHeader, 18), full.substr(0, 18));
    EXPECT_EQ(std::string(kHeader, 18), stripped.substr(0, 18));
    EXPECT_LT(stripped.size(), full.size());
    // The source name appears only in the full dump.
    EXPECT_EQ(std::string::npos, stripped.find("src"));

    // both run; only the full one knows lines and names
    EXPECT_NE(std::string::npos,
              RunChunk(L, full, "=bin").find("src:3: attempt to perform arithmetic on local 'b' (a null value)"));
    // The stripped chunk still runs, but its error carries neither a line nor a local's name.
    std::string err = RunChunk(L, stripped, "=bin");
    EXPECT_NE(std::string::npos, err.find("attempt to perform arithmetic on a null value")) << err;

    // lua_dump keeps its meaning: the full dump
    ASSERT_EQ(LUA_OK, luaL_loadstring(L, src.c_str()));
    std::string viaApi;
    // lua_dump and rvlua_dump with strip 0 must write byte-identical output.
    EXPECT_EQ(0, lua_dump(L, AppendWriter, &viaApi));
    std::string viaOurs;
    EXPECT_EQ(0, rvlua_dump(L, AppendWriter, &viaOurs, 0));
    EXPECT_EQ(viaApi, viaOurs);
    EXPECT_EQ(5, rvlua_dump(L, FailingWriter, nullptr, 1));
    // An integer and then a C function are pushed over the Lua function, and neither can be
    // dumped. All three values remain afterwards.
    lua_pushinteger(L, 1);
    EXPECT_EQ(1, rvlua_dump(L, AppendWriter, &viaOurs, 1)) << "not a Lua function";
    lua_pushcfunction(L, luaopen_base);
    EXPECT_EQ(1, rvlua_dump(L, AppendWriter, &viaOurs, 1)) << "a C function";
    EXPECT_EQ(3, lua_gettop(L)) << "the stack is left as it was";
}

// Standard Lua 5.2 opcode order, with each opcode's mode byte.
struct StockOp {
    // A stock opcode's name and the parts of its mode byte, named as in lopcodes.h.
    const char* name;
    int t, a, b, c, mode;
};
// clang-format off
const StockOp kStockOps[] = {
    {"MOVE", 0, 1, OpArgR, OpArgN, iABC},      {"LOADK", 0, 1, OpArgK, OpArgN, iABx},
    {"LOADKX", 0, 1, OpArgN, OpArgN, iABx},    {"LOADBOOL", 0, 1, OpArgU, OpArgU, iABC},
    {"LOADNIL", 0, 1, OpArgU, OpArgN, iABC},   {"GETUPVAL", 0, 1, OpArgU, OpArgN, iABC},
    {"GETTABUP", 0, 1, OpArgU, OpArgK, iABC},  {"GETTABLE", 0, 1, OpArgR, OpArgK, iABC},
    {"SETTABUP", 0, 0, OpArgK, OpArgK, iABC},  {"SETUPVAL", 0, 0, OpArgU, OpArgN, iABC},
    {"SETTABLE", 0, 0, OpArgK, OpArgK, iABC},  {"NEWTABLE", 0, 1, OpArgU, OpArgU, iABC},
    {"SELF", 0, 1, OpArgR, OpArgK, iABC},      {"ADD", 0, 1, OpArgK, OpArgK, iABC},
    {"SUB", 0, 1, OpArgK, OpArgK, iABC},       {"MUL", 0, 1, OpArgK, OpArgK, iABC},
    {"DIV", 0, 1, OpArgK, OpArgK, iABC},       {"MOD", 0, 1, OpArgK, OpArgK, iABC},
    {"POW", 0, 1, OpArgK, OpArgK, iABC},       {"UNM", 0, 1, OpArgR, OpArgN, iABC},
    {"NOT", 0, 1, OpArgR, OpArgN, iABC},       {"LEN", 0, 1, OpArgR, OpArgN, iABC},
    {"CONCAT", 0, 1, OpArgR, OpArgR, iABC},    {"JMP", 0, 0, OpArgR, OpArgN, iAsBx},
    {"EQ", 1, 0, OpArgK, OpArgK, iABC},        {"LT", 1, 0, OpArgK, OpArgK, iABC},
    {"LE", 1, 0, OpArgK, OpArgK, iABC},        {"TEST", 1, 0, OpArgN, OpArgU, iABC},
    {"TESTSET", 1, 1, OpArgR, OpArgU, iABC},   {"CALL", 0, 1, OpArgU, OpArgU, iABC},
    {"TAILCALL", 0, 1, OpArgU, OpArgU, iABC},  {"RETURN", 0, 0, OpArgU, OpArgN, iABC},
    {"FORLOOP", 0, 1, OpArgR, OpArgN, iAsBx},  {"FORPREP", 0, 1, OpArgR, OpArgN, iAsBx},
    {"TFORCALL", 0, 0, OpArgN, OpArgU, iABC},  {"TFORLOOP", 0, 1, OpArgR, OpArgN, iAsBx},
    {"SETLIST", 0, 0, OpArgU, OpArgU, iABC},   {"CLOSURE", 0, 1, OpArgU, OpArgN, iABx},
    {"VARARG", 0, 1, OpArgU, OpArgN, iABC},    {"EXTRAARG", 0, 0, OpArgU, OpArgU, iAx},
};

// Our numbering. Changing it makes every stored compiled script unreadable.
const char* const kOurOrder[] = {
    "FORLOOP", "CALL", "GETTABUP", "TEST", "EQ", "LT", "LE", "JMP", "SETTABLE", "MOVE",
    "RETURN", "TESTSET", "LOADNIL", "GETTABLE", "SETUPVAL", "CLOSURE", "NOT", "LOADBOOL",
    "SELF", "TFORCALL", "ADD", "SUB", "MUL", "DIV", "MOD", "POW", "UNM", "VARARG", "LOADK",
    "NEWTABLE", "SETTABUP", "TFORLOOP", "LEN", "CONCAT", "GETUPVAL", "TAILCALL", "LOADKX",
    "FORPREP", "SETLIST", "EXTRAARG"};

// X-macro listing every opcode name in stock order; OurEnumValues expands it.
#define OPS(X)                                                                                \
    X(MOVE) X(LOADK) X(LOADKX) X(LOADBOOL) X(LOADNIL) X(GETUPVAL) X(GETTABUP) X(GETTABLE)    \
    X(SETTABUP) X(SETUPVAL) X(SETTABLE) X(NEWTABLE) X(SELF) X(ADD) X(SUB) X(MUL) X(DIV)      \
    X(MOD) X(POW) X(UNM) X(NOT) X(LEN) X(CONCAT) X(JMP) X(EQ) X(LT) X(LE) X(TEST)            \
    X(TESTSET) X(CALL) X(TAILCALL) X(RETURN) X(FORLOOP) X(FORPREP) X(TFORCALL) X(TFORLOOP)   \
    X(SETLIST) X(CLOSURE) X(VARARG) X(EXTRAARG)
// clang-format on

std::map<std::string, int> OurEnumValues()
{
    std::map<std::string, int> m;
// Maps each opcode name to its OP_ enum value, which is our numbering.
#define ADD_OP(n) m[#n] = OP_##n;
    OPS(ADD_OP)
#undef ADD_OP
    return m;
}

TEST(LuaOpcodes, NumberingIsPinnedAndTablesAgree)
{
    ASSERT_EQ(40, NUM_OPCODES);
    ASSERT_EQ(sizeof(kOurOrder) / sizeof(kOurOrder[0]), size_t(NUM_OPCODES));
    // The name table ends with a null entry after the last opcode.
    EXPECT_EQ(nullptr, luaP_opnames[NUM_OPCODES]);
    const std::map<std::string, int> values = OurEnumValues();
    int same = 0;
    for (int i = 0; i < NUM_OPCODES; ++i) {
        const StockOp& stock = kStockOps[i];
        const int ours = values.at(stock.name);
        // kOurOrder is indexed by our number, so the entry at ours must name the same opcode as
        // the stock table.
        EXPECT_STREQ(kOurOrder[ours], stock.name);
        EXPECT_STREQ(luaP_opnames[ours], stock.name) << "name table";
        // Packs the stock mode the way luaP_opmodes stores it: test flag in bit 7, A flag in bit
        // 6, B mode in bits 4-5, C mode in bits 2-3, format in bits 0-1. For example, EQ is 1<<7 |
        // OpArgK<<4 | OpArgK<<2 | iABC.
        const int mode = (stock.t << 7) | (stock.a << 6) | (stock.b << 4) | (stock.c << 2) | stock.mode;
        EXPECT_EQ(mode, luaP_opmodes[ours])
            << "mode table at " << stock.name;
        if (ours == i) ++same;
    }
    // EXTRAARG is entry 39 in both orders; every other opcode has a different number.
    EXPECT_EQ(1, same) << "only EXTRAARG keeps its standard number";
    EXPECT_EQ(NUM_OPCODES - 1, int(OP_EXTRAARG));
    // the ranges the code generator computes with
    EXPECT_EQ(OP_ADD + 6, int(OP_UNM));
    EXPECT_EQ(OP_ADD + 1, int(OP_SUB));
    EXPECT_EQ(OP_EQ + 2, int(OP_LE));
}

// Hands every instruction of a chunk to fn, which may change it, through
// the interpreter's own chunk walk; false when the chunk does not walk to
// its end.
bool WalkInstructions(std::string& chunk, const std::function<void(uint32_t&)>& fn)
{
    // A lambda without captures converts to the C visitor pointer. memcpy moves the four bytes in
    // and out, so they need no alignment. The std::function arrives through ud.
    rvlua_InstructionVisitor visit = [](void* ud, unsigned char* p) {
        uint32_t ins;
        std::memcpy(&ins, p, 4);
        (*static_cast<const std::function<void(uint32_t&)>*>(ud))(ins);
        std::memcpy(p, &ins, 4);
    };
    // &chunk[0] is writable, so changes made by fn land in the string itself. The const_cast only
    // fits fn's address into the void* parameter.
    return rvlua_walkchunk(reinterpret_cast<unsigned char*>(&chunk[0]), chunk.size(), visit,
                           const_cast<std::function<void(uint32_t&)>*>(&fn)) != 0;
}

// Our dump with every opcode renumbered to the standard numbering: what a
// stock Lua 5.2 dumps for the same text.
std::string ToStockNumbering(std::string chunk, std::map<int, int>* seen = nullptr)
{
    const std::map<std::string, int> values = OurEnumValues();
    // Inverse of our numbering: toStock[our number] is the stock number. FORLOOP, for example, is
    // 0 in ours and 32 in stock.
    int toStock[NUM_OPCODES];
    for (int i = 0; i < NUM_OPCODES; ++i) toStock[values.at(kStockOps[i].name)] = i;
    bool ok = WalkInstructions(chunk, [&](uint32_t& ins) {
        int op = int(ins & 0x3F);
        if (seen) ++(*seen)[op];
        // Only the low six bits, the opcode, are replaced, and the operands stay. seen counts each
        // of our opcodes as it is met.
        ins = (ins & ~uint32_t(0x3F)) | uint32_t(toStock[op]);
    });
    EXPECT_TRUE(ok) << "chunk did not parse";
    // chunk is a by-value copy, so the caller's dump is left untouched.
    return chunk;
}

TEST(LuaOpcodes, DumpDiffersFromStockOnlyInOpcodes)
{
    State L;
    // Stripped, so that it compares byte for byte with the luac -s output below.
    std::string ours = CompileAndDump(L, kSample, "=sample", true);
    ASSERT_FALSE(ours.empty());
    std::map<int, int> seen;
    std::string stockForm = ToStockNumbering(ours, &seen);
    // At least 25 distinct opcodes must appear.
    EXPECT_GE(seen.size(), 25u) << "sample covers most opcodes";
    // Renumbering keeps the size and the header, yet must change some bytes, which shows that
    // opcodes moved.
    EXPECT_EQ(ours.size(), stockForm.size());
    EXPECT_EQ(ours.substr(0, 18), stockForm.substr(0, 18));
    EXPECT_NE(ours, stockForm);

    // The stock compiler, when installed, produces exactly the renumbered form.
    const std::string luac = LUA52_STOCK_LUAC;
    if (luac.empty()) GTEST_SKIP() << "luac5.2 not installed; the pinned table still holds";
    char dir[] = "/tmp/lua52_testXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string src = std::string(dir) + "/sample.lua";
    const std::string out = std::string(dir) + "/sample.luac";
    FILE* f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_LE(0, std::fputs(kSample, f));
    ASSERT_EQ(0, std::fclose(f));
    // -s strips debug information, to match the stripped dump it is compared with.
    const std::string cmd = "'" + luac + "' -s -o '" + out + "' '" + src + "'";
    int rc = std::system(cmd.c_str());
    std::string stock = ReadFile(out);
    EXPECT_EQ(0, std::remove(src.c_str()));
    EXPECT_EQ(0, std::remove(out.c_str()));
    rmdir(dir);
    // Checked only after the cleanup above, so the files are removed even when luac fails.
    ASSERT_EQ(0, rc) << cmd;
    EXPECT_EQ(stock, stockForm);
    // Our loader refuses the stock compiler's own output. The message is prefixed with the chunk
    // name "=luac" minus its "=".
    EXPECT_NE(LUA_OK, luaL_loadbufferx(L, stock.data(), stock.size(), "=luac", nullptr));
    EXPECT_STREQ("luac: corrupted precompiled chunk", lua_tostring(L, -1));
}

TEST(LuaOpcodes, StockChunkIsRefused)
{
    State L;
    // Each text round-trips through our dump and loader, while its stock-numbered copy is refused
    // in binary mode "b".
    for (const char* text : {"return 1", kSample, "local function f() return 2 end return f()"}) {
        std::string ours = CompileAndDump(L, text, "=c", true);
        std::string stock = ToStockNumbering(ours);
        EXPECT_EQ("", RunChunk(L, ours, "=ours")) << text;
        EXPECT_NE(LUA_OK, luaL_loadbufferx(L, stock.data(), stock.size(), "=stock", "b"));
        EXPECT_STREQ("stock: corrupted precompiled chunk", lua_tostring(L, -1));
        lua_settop(L, 0);
    }
}

// ---------------------------------------------------------------- locale

class LuaLocale : public testing::Test {
protected:
    // setlocale changes the whole process, so every test in the fixture restores "C", even one
    // that fails.
    void TearDown() override { EXPECT_NE(nullptr, std::setlocale(LC_ALL, "C")); }
};

TEST_F(LuaLocale, NumeralsUseDotAfterScriptSwitchesToDecimalComma)
{
    State L;
    // Switches to a decimal-comma locale inside the script and checks that dot numerals, hex
    // floats and long mantissas still read alike. It also checks that "3,5" stays two values and
    // that a malformed numeral reports its text.
    const char* script = R"(
        assert(load("return 3.5")() == 3.5)
        -- the set-up generates this locale
        assert(os.setlocale("de_DE.UTF-8"), "locale de_DE.UTF-8 is missing")
        assert(string.format("%.1f", 3.5) == "3,5", "the C library follows the locale")
        local a, b, c, d = load("return 3.5, 0.25e1, .5, 0x1.8p1")()
        assert(a == 3.5 and b == 2.5 and c == 0.5 and d == 3, "numerals after the switch")
        assert(load("return 1.5" .. string.rep("0", 300) .. "e-1")() == 0.15)
        local x, y = load("return 3,5")()
        assert(x == 3 and y == 5, "a comma is never a decimal point")
        local f, e = load("return 3.5.6", "=n")
        assert(f == null and e == "n:1: malformed number near '3.5.6'", e)
        assert(string.dump(load("return 1.25")))
        os.setlocale("C")
        assert(load("return 3.5")() == 3.5)
    )";
    EXPECT_EQ("", RunChunk(L, script, "=locale"));
}

TEST_F(LuaLocale, ChunkLoadedInAnotherStateAfterTheSwitch)
{
    // The process is switched before the state is created; the test requires the locale to be
    // installed.
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "de_DE.UTF-8")) << "run scripts/install-deps.sh";
    State L;
    ASSERT_EQ(LUA_OK, luaL_loadstring(L, "return 3.5 * 2"));
    ASSERT_EQ(LUA_OK, lua_pcall(L, 0, 1, 0));
    // The product is 7 only if "3.5" was read with a dot as the decimal point.
    EXPECT_EQ(7.0, lua_tonumber(L, -1));
}

}  // namespace
