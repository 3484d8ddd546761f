// Times loop-heavy chunks on our interpreter and on the stock lua5.2 program.
// Usage: lua52_bench [path-to-stock-lua5.2] [repetitions]
// Each chunk reports the best CPU time (os.clock) of its repetitions; the
// ratio is ours / stock, so below 1 means ours is faster.
#include "lua.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One benchmark. name labels its printed row and is also the chunk name given to the loader. body
// is pasted as the body of a local function, so it may use locals and return but must be a
// complete block.
struct Chunk {
    const char* name;
    const char* body;  // the body of a function timed as a whole; no nil/null
};

// The chunks run in this order, each once on ours and once on the stock program. Their loop bounds
// set how long one repetition takes.
const Chunk kChunks[] = {
    {"arith-for", "local s = 0 for i = 1, 3000000 do s = s + i * 2 - i / 3 + i % 7 end return s"},
    {"while-cmp", "local i, n = 0, 0 while i < 3000000 do i = i + 1 if i % 3 == 0 or i < 10 then n = n + 1 end end return n"},
    {"table-rw", "local t = {} for i = 1, 500000 do t[i] = i end local s = 0 "
                 "for r = 1, 4 do for i = 1, #t do s = s + t[i] end end "
                 "local h = {} for i = 1, 200000 do h['k' .. (i % 1000)] = i end return s"},
    {"calls-closures", "local function add(a, b) return a + b end local s = 0 "
                       "for i = 1, 1000000 do s = add(s, i) end "
                       "local function mk(k) return function(x) return x + k end end "
                       "for i = 1, 200000 do s = mk(i)(s) end return s"},
    {"fib-recursion", "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(27)"},
    {"pairs-ipairs", "local t = {} for i = 1, 1000 do t[i] = i t['x' .. i] = i end local s = 0 "
                     "for r = 1, 300 do for k, v in pairs(t) do s = s + v end for i, v in ipairs(t) do s = s + v end end return s"},
    {"string-ops", "local parts = {} for i = 1, 100000 do parts[#parts + 1] = tostring(i) .. ':' .. string.format('%d', i * 2) end "
                   "local s = table.concat(parts, ',') local n = 0 for w in s:gmatch('%d+') do n = n + 1 end return n"},
    {"method-calls", "local P = {} P.__index = P function P.new(x) return setmetatable({x = x}, P) end "
                     "function P:inc(d) self.x = self.x + d return self end local p = P.new(0) "
                     "for i = 1, 1000000 do p:inc(1) end return p.x"},
};

// Wraps the body in a local function bench and a loop that calls it reps times, keeping the
// smallest os.clock difference in best. With reps 5 the loop reads "for r = 1, 5 do". Each caller
// appends its own way for best to leave the script.
std::string Script(const Chunk& c, int reps)
{
    return std::string("local function bench() ") + c.body +
           " end\nlocal best = math.huge\nfor r = 1, " + std::to_string(reps) +
           " do local t0 = os.clock() bench() local dt = os.clock() - t0 if dt < best then best = dt end end\n";
}

double RunOurs(const Chunk& c, int reps)
{
    // A fresh state for each chunk, so that no globals or garbage from one chunk weigh on the
    // next.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string text = Script(c, reps) + "return best\n";
    double result = -1;
    // Mode "t" accepts text only. On a load or run error the message on top is printed and -1 is
    // returned, which main reads as no result.
    if (luaL_loadbufferx(L, text.data(), text.size(), c.name, "t") == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK)
        result = lua_tonumber(L, -1);
    else
        (void)std::fprintf(stderr, "%s: %s\n", c.name, lua_tostring(L, -1));
    lua_close(L);
    return result;
}

double RunStock(const std::string& stock, const Chunk& c, int reps)
{
    // mkstemp replaces the six X's in place, so path then names the created file for the write,
    // the command and the unlink.
    char path[] = "/tmp/lua52_benchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    // The stock program reports best on its standard output with six decimals, for fscanf to read
    // back.
    std::string text = Script(c, reps) + "io.write(string.format('%.6f', best))\n";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    double result = -1;
    if (written) {
        // Both paths are wrapped in single quotes for the shell that popen starts.
        std::string cmd = "'" + stock + "' '" + path + "'";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            // Anything but one number on the output, such as an error message, leaves -1.
            if (std::fscanf(p, "%lf", &result) != 1) result = -1;
            pclose(p);
        }
    }
    unlink(path);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the stock program comes from LUA52_STOCK_LUA, set at build time. An empty
    // value times ours only.
    std::string stock = argc > 1 ? argv[1] : LUA52_STOCK_LUA;
    // atoi gives 0 for a non-number, and a count of 0 or below is raised to 1.
    int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    if (reps < 1) reps = 1;
    if (!stock.empty() && access(stock.c_str(), X_OK) != 0) {
        (void)std::fprintf(stderr, "stock interpreter %s not runnable; timing ours only\n", stock.c_str());
        stock.clear();
    }
    std::printf("%-16s %10s %10s %8s\n", "chunk", "ours (s)", "stock (s)", "ratio");
    double logSum = 0;
    int counted = 0;
    for (const Chunk& c : kChunks) {
        double ours = RunOurs(c, reps);
        double theirs = stock.empty() ? -1 : RunStock(stock, c, reps);
        // A ratio is printed only when both times are positive. A failed run (-1) or a zero time
        // shows dashes and is left out of the mean.
        if (ours > 0 && theirs > 0) {
            std::printf("%-16s %10.4f %10.4f %8.3f\n", c.name, ours, theirs, ours / theirs);
            // Summing logs yields the geometric mean. For example, ratios 0.5 and 2 have logs that
            // cancel to 0, so the printed mean is exp(0) = 1.000.
            logSum += std::log(ours / theirs);
            ++counted;
        } else {
            std::printf("%-16s %10.4f %10s %8s\n", c.name, ours, "-", "-");
        }
    }
    if (counted > 0)
        std::printf("geometric mean ratio (ours / stock): %.3f over %d chunks\n", std::exp(logSum / counted), counted);
    return 0;
}
