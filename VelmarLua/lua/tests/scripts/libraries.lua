-- The library set: what is there, what is absent, and the refused services.
local script_dir = ...

local function keys(t, onlyfns)
  local r = {}
  for k, v in pairs(t) do
    if not onlyfns or type(v) == "function" then r[#r + 1] = k end
  end
  table.sort(r)
  return table.concat(r, " ")
end

assert(_VERSION == "Lua 5.2")
assert(keys(package.loaded) == "_G bit32 coroutine debug io math os package string table")
assert(next(package.preload) == null)
assert(keys(_G, true) == "assert collectgarbage dofile error getmetatable ipairs load " ..
  "loadfile next pairs pcall print rawequal rawget rawlen rawset require select " ..
  "setmetatable tonumber tostring type xpcall")
assert(keys(table) == "concat insert pack remove sort unpack")
assert(keys(math, true) == "abs acos asin atan atan2 ceil cos cosh deg exp floor fmod " ..
  "frexp ldexp log max min modf pow rad random randomseed sin sinh sqrt tan tanh")
assert(math.pi and math.huge)
assert(keys(coroutine) == "create resume running status wrap yield")
assert(keys(package) == "config cpath loaded loadlib path preload searchers searchpath")

-- the Lua 5.1 compatibility functions are absent
assert(loadstring == null and unpack == null and module == null)
assert(package.seeall == null and package.loaders == null)
assert(math.log10 == null and table.maxn == null and table.getn == null)
assert(setfenv == null and getfenv == null and math.mod == null and string.gfind == null)
assert(load and table.unpack and math.log(100, 10) == 2)

-- popen is refused
local ok, m = pcall(io.popen, "echo hi")
assert(not ok and m == "'popen' not supported")

-- no native modules
local f, msg, where = package.loadlib("libc.so.6", "puts")
assert(f == null and msg == "dynamic libraries not enabled; check your Lua installation" and where == "absent")
package.path = ""
package.cpath = script_dir .. "/?.lua"
ok, m = pcall(require, "libraries")
assert(not ok and m == "error loading module 'libraries' from file '" .. script_dir ..
  "/libraries.lua':\n\tdynamic libraries not enabled; check your Lua installation", m)
-- Lua modules still load from package.path
package.path = script_dir .. "/?.lua"
package.cpath = ""
package.loaded["modsample"] = null
assert(require("modsample").answer == 42)

-- os.execute hands the status word back undecoded
assert(os.execute() == true)
local r1, r2, r3 = os.execute("exit 0")
assert(r1 == true and r2 == "exit" and r3 == 0)
r1, r2, r3 = os.execute("exit 3")
assert(r1 == null and r2 == "exit" and r3 == 3 * 256)

print("libraries ok")
