-- error and pcall: positions, levels, values, and the runtime's messages,
-- which name the empty value "null".

local function msgof(src, name)
  local f = assert(load(src, name or "=t"))
  local ok, m = pcall(f)
  assert(not ok, "no error from: " .. src)
  return m
end

-- positions and levels
assert(msgof("error('plain')") == "t:1: plain")
assert(msgof("\n\nerror('third')") == "t:3: third")
assert(msgof("error('nopos', 0)") == "nopos")
assert(msgof("local function f() error('lvl2', 2) end\nf()") == "t:2: lvl2")
assert(msgof("error('x')", "@file.lua") == "file.lua:1: x")
assert(msgof("error('x')", "local text") == '[string "local text"]:1: x')
assert(msgof("local t = {}\nerror(t)") ~= null)
local ok, v = pcall(error, {code = 3})
assert(not ok and type(v) == "table" and v.code == 3)
ok, v = pcall(error)
assert(not ok and v == null)
-- pcall returns all results on success
local okp, a, b = pcall(function(x, y) return y, x end, 1, 2)
assert(okp and a == 2 and b == 1)
-- xpcall with a message handler
local okx, tb = xpcall(function() error("deep") end, debug.traceback)
assert(not okx and tb:find("deep") and tb:find("stack traceback:"))
local okh, h = xpcall(function() error("e") end, function(m) return "handled: " .. m end)
assert(not okh and h:find("^handled: .*e$"))
-- assert with and without a message
ok, v = pcall(assert, false, "custom")
assert(not ok and v == "custom")
ok, v = pcall(assert, null)
assert(not ok and v == "assertion failed!")
-- tostring of an error object with __tostring
local eobj = setmetatable({}, {__tostring = function() return "E!" end})
ok, v = pcall(error, eobj)
assert(tostring(v) == "E!")

-- runtime messages with variable names and type names
local cases = {
  {"local t = null; return t.x", "t:1: attempt to index local 't' (a null value)"},
  {"return undefined_global.x", "t:1: attempt to index global 'undefined_global' (a null value)"},
  {"undefined_fn()", "t:1: attempt to call global 'undefined_fn' (a null value)"},
  {"local t = {} t.m()", "t:1: attempt to call field 'm' (a null value)"},
  {"local t = {} t:m()", "t:1: attempt to call method 'm' (a null value)"},
  {"local f; f()", "t:1: attempt to call local 'f' (a null value)"},
  {"return (null)()", "t:1: attempt to call a null value"},
  {"return 1 + null", "t:1: attempt to perform arithmetic on a null value"},
  {"local x; return -x", "t:1: attempt to perform arithmetic on local 'x' (a null value)"},
  {"local s = {} return s .. 'a'", "t:1: attempt to concatenate local 's' (a table value)"},
  {"return 'a' .. null", "t:1: attempt to concatenate a null value"},
  {"return #null", "t:1: attempt to get length of a null value"},
  {"return {} < {}", "t:1: attempt to compare two table values"},
  {"return null < null", "t:1: attempt to compare two null values"},
  {"return 1 < null", "t:1: attempt to compare number with null"},
  {"return 'a' <= 1", "t:1: attempt to compare string with number"},
  {"local t = {} t[null] = 1", "t:1: table index is null"},
  {"local t = {} t[0/0] = 1", "t:1: table index is NaN"},
  {"local x = 'a' + 1", "t:1: attempt to perform arithmetic on a string value"},
  {"local t = setmetatable({}, {__index = function(t, k) return k.y end}) return t[1]",
   "t:1: attempt to index local 'k' (a number value)"},
  {"string.rep()", "bad argument #1 to 'rep' (string expected, got no value)"},
  {"math.floor(null)", "bad argument #1 to 'floor' (number expected, got null)"},
  {"math.floor()", "bad argument #1 to 'floor' (number expected, got no value)"},
  {"setmetatable({}, 5)", "bad argument #2 to 'setmetatable' (null or table expected)"},
  {"debug.setmetatable({}, 5)", "bad argument #2 to 'setmetatable' (null or table expected)"},
  {"local d = debug d.setmetatable({}, 5)", "bad argument #2 to 'setmetatable' (null or table expected)"},
  {"ipairs()", "bad argument #1 to 'ipairs' (table expected, got no value)"},
  {"next(null)", "bad argument #1 to 'next' (table expected, got null)"},
  {"('x'):bad()", "t:1: attempt to call method 'bad' (a null value)"},
}
for _, c in ipairs(cases) do
  local m = msgof(c[1])
  assert(m == c[2] or m == "t:1: " .. c[2], "for " .. c[1] .. " got: " .. tostring(m))
end

-- syntax errors quote tokens, the keyword as 'null'
local function synerr(src)
  local f, m = load(src, "=s")
  assert(f == null, "compiled: " .. src)
  return m
end
assert(synerr("local null = 1") == "s:1: <name> expected near 'null'")
assert(synerr("x = = 1") == "s:1: unexpected symbol near '='")
assert(synerr("x = 3.5.6") == "s:1: malformed number near '3.5.6'")
assert(synerr("x = 1e") == "s:1: malformed number near '1e'")
assert(synerr("if x then") == "s:1: 'end' expected near <eof>")
assert(synerr("function f() \n\n return 1 ") == "s:3: 'end' expected (to close 'function' at line 1) near <eof>")
assert(synerr("x = 'abc\n") == "s:1: unfinished string near ''abc'")
assert(synerr("x = 'abc") == "s:1: unfinished string near <eof>")
assert(synerr("return null null") == "s:1: <eof> expected near 'null'")

print("errors ok")
