-- Coroutines: values through resume and yield, status, wrap, errors.

local co = coroutine.create(function(a, b)
  assert(coroutine.status(coroutine.running()) == "running")
  local c = coroutine.yield(a + b)
  local d, e = coroutine.yield(c * 2)
  return d + e, "end"
end)
assert(coroutine.status(co) == "suspended")
local ok, v = coroutine.resume(co, 1, 2)
assert(ok and v == 3)
ok, v = coroutine.resume(co, 10)
assert(ok and v == 20)
local ok2, s, tag = coroutine.resume(co, 3, 4)
assert(ok2 and s == 7 and tag == "end")
assert(coroutine.status(co) == "dead")
ok, v = coroutine.resume(co)
assert(not ok and v == "cannot resume dead coroutine")

-- a generator through wrap
local function gen(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end)
end
local s = 0
for i in gen(5) do s = s + i end
assert(s == 15)

-- errors inside a coroutine come back from resume; wrap raises them
local bad = coroutine.create(function() error("boom") end)
ok, v = coroutine.resume(bad)
assert(not ok and v:find("boom"))
local w = coroutine.wrap(function() error({code = 7}) end)
local okw, ew = pcall(w)
assert(not okw and ew.code == 7)

-- yield across pcall and through metamethods and iterators (Lua 5.2)
local co2 = coroutine.create(function()
  local okp, r = pcall(function() return coroutine.yield("in pcall") + 1 end)
  assert(okp)
  local t = setmetatable({}, {__index = function(_, k) return coroutine.yield(k) end})
  return r, t.key
end)
local _, y1 = coroutine.resume(co2)
assert(y1 == "in pcall")
local _, y2 = coroutine.resume(co2, 41)
assert(y2 == "key")
local _, r1, r2 = coroutine.resume(co2, "val")
assert(r1 == 42 and r2 == "val")

-- the main thread cannot yield
local okm, em = pcall(coroutine.yield, 1)
assert(not okm and em:find("attempt to yield from outside a coroutine"))
local main, ismain = coroutine.running()
assert(type(main) == "thread" and ismain == true)

-- nested coroutines
local outer = coroutine.wrap(function()
  local inner = coroutine.wrap(function() coroutine.yield(1); coroutine.yield(2) end)
  coroutine.yield(inner() + inner())
end)
assert(outer() == 3)

print("coroutines ok")
