-- Varargs, multiple results, closures and upvalues, tail calls, methods.

-- varargs
local function count(...) return select("#", ...) end
assert(count() == 0 and count(null) == 1 and count(1, null, 3, null) == 4)
local function pass(...) return ... end
local a, b, c = pass(1, 2)
assert(a == 1 and b == 2 and c == null)
local function last(...) return (select(select("#", ...), ...)) end
assert(last(4, 5, 6) == 6)
local function sum(...)
  local s = 0
  for _, v in ipairs({...}) do s = s + v end
  return s
end
assert(sum(1, 2, 3, 4) == 10 and sum() == 0)
local packed = table.pack(1, null, 3)
assert(packed.n == 3 and packed[1] == 1 and packed[2] == null and packed[3] == 3)
assert(select(2, table.unpack({7, 8, 9})) == 8)
assert(select(-1, 1, 2, 3) == 3)
local function varfix(x, ...) local y = ... return x, y, count(...) end
local p, q, r = varfix(1, 2, 3)
assert(p == 1 and q == 2 and r == 2)
-- results are cut to one inside expressions and extended at the end of lists
local function three() return 1, 2, 3 end
local t = {three(), three()}
assert(#t == 4 and t[1] == 1 and t[2] == 1 and t[4] == 3)
assert(((three())) == 1 and count(three(), 10) == 2 and count(10, three()) == 4)

-- closures and upvalues
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end
local inc, get = counter()
inc(); inc()
assert(get() == 2)
local inc2 = counter()
inc2()
assert(get() == 2)
-- each iteration makes a fresh local
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
assert(fs[1]() == 1 and fs[3]() == 3)
local ws = {}
local j = 0
while j < 3 do j = j + 1; local k = j; ws[j] = function() k = k + 10; return k end end
assert(ws[1]() == 11 and ws[1]() == 21 and ws[2]() == 12)
-- nested upvalues shared across levels
local function outer()
  local x = 1
  local function mid()
    local function inner() x = x + 1; return x end
    return inner
  end
  return mid(), function() return x end
end
local f, g = outer()
f(); f()
assert(g() == 3)
-- recursion through a local function
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
assert(fact(10) == 3628800)

-- proper tail calls do not grow the stack
local function loop(n, acc) if n == 0 then return acc end return loop(n - 1, acc + 1) end
assert(loop(200000, 0) == 200000)
local even, odd
function even(n) if n == 0 then return true end return odd(n - 1) end
function odd(n) if n == 0 then return false end return even(n - 1) end
assert(even(100001) == false)
local function tailvar(...) return select("#", ...) end
local function tc(...) return tailvar(...) end
assert(tc(1, 2, 3) == 3)
-- a non-tail recursion that deep overflows with a clean error
local function deep(n) return 1 + deep(n + 1) end
local ok, msg = pcall(deep, 1)
assert(not ok and msg:find("stack overflow"))

-- methods and self
local obj = {v = 5}
function obj:add(d) self.v = self.v + d; return self end
obj:add(1):add(2)
assert(obj.v == 8)
local str = "abc"
assert(str:upper() == "ABC" and ("x"):rep(3) == "xxx")

-- functions as values, with fields and in tables
local ops = {add = function(x, y) return x + y end, ["sub"] = function(x, y) return x - y end}
assert(ops.add(2, 3) == 5 and ops["sub"](2, 3) == -1)
local m = {}
function m.f(x) return x * 2 end
assert(m.f(4) == 8)

print("functions ok")
