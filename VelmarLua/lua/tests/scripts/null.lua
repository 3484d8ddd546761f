-- The empty value is spelled null; nil is an ordinary name.

assert(type(null) == "null" and tostring(null) == "null")
assert(string.format("%s|%s", null, true) == "null|true")
assert(type(type) == "function" and type(nothing_here) == "null")
assert(select("#", null) == 1)

-- null as a literal: assignment, comparison, arguments, constructors, returns
local x = 1
x = null
assert(x == null and not x and x ~= false)
local function id(...) return ... end
assert(id(null) == null)
local t = {null, 2, null, k = null}
assert(t[1] == null and t[2] == 2 and t.k == null)
local function none() return null end
assert(none() == null)
local cnt = 0
for k in pairs({a = null, b = 1}) do cnt = cnt + 1 end
assert(cnt == 1)

-- nil names a variable like any other name
assert(nil == null)                  -- an unassigned global in a fresh state
local okg = load("nil = 5; return nil")
assert(okg() == 5 and _G["nil"] == 5)
_G["nil"] = null
do
  local nil = "local"
  assert(nil == "local")
end
local function param(nil) return nil end
assert(param(7) == 7)
local rec = {["nil"] = 1}
assert(rec.nil == 1)
rec.nil = 2
assert(rec["nil"] == 2)
function rec.nil(a) return a end
assert(rec.nil(3) == 3)

-- null cannot name anything
for _, src in ipairs({"local null = 1", "null = 1", "function null() end",
                      "local function f(null) end", "t.null = 1", "::null::"}) do
  local f, m = load(src, "=n")
  assert(f == null and m:find("'null'"), src)
end

-- table keys
local tk = {}
local ok, m = pcall(function() tk[null] = 1 end)
assert(not ok and m:find("table index is null$"))
ok, m = pcall(rawset, tk, null, 1)
assert(not ok and m == "table index is null")
ok, m = pcall(function() return {[null] = 1} end)
assert(not ok and m:find("table index is null$"))
ok, m = pcall(rawset, tk, 0/0, 1)
assert(not ok and m == "table index is NaN")
assert(tk[null] == null and rawget(tk, null) == null)
tk.a = 1
tk.a = null                          -- storing null into a present key removes it
assert(next(tk) == null)

-- metatables: null removes, other values are refused
local mt = {}
local obj = setmetatable({}, mt)
assert(getmetatable(obj) == mt)
setmetatable(obj, null)
assert(getmetatable(obj) == null)
debug.setmetatable(obj, mt)
assert(getmetatable(obj) == mt)
debug.setmetatable(obj, null)
assert(getmetatable(obj) == null)
ok, m = pcall(function() setmetatable(obj, 5) end)
assert(not ok and m:find(":%d+: bad argument #2 to 'setmetatable' %(null or table expected%)$"), m)
ok, m = pcall(function() debug.setmetatable(obj, "s") end)
assert(not ok and m:find(":%d+: bad argument #2 to 'setmetatable' %(null or table expected%)$"), m)

-- __tostring takes precedence over the plain text
local tv = setmetatable({}, {__tostring = function() return "custom" end})
assert(tostring(tv) == "custom")
assert(tostring({}):find("^table: ") and tostring(print):find("^function: "))

print("null ok")
