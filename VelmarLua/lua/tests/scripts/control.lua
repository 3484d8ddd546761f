-- Loops, branches and goto.

-- numeric for: ascending, descending, fractional step, empty, loop variable is a copy
local s = 0
for i = 1, 10 do s = s + i end
assert(s == 55)
s = 0
for i = 10, 1, -2 do s = s + i end
assert(s == 30)
local n = 0
for i = 0, 1, 0.25 do n = n + 1 end
assert(n == 5)
n = 0
for i = 5, 1 do n = n + 1 end
assert(n == 0)
for i = 1, 3 do local j = i; i = i * 10; assert(i == j * 10) end
local ok, msg = pcall(function() for i = 1, 10, "x" do end end)
assert(not ok and msg:find("'for' step must be a number"))

-- generic for: pairs, ipairs, stateless and closure iterators
local t = {10, 20, 30, x = 1, y = 2}
s = 0
for i, v in ipairs(t) do s = s + i * v end
assert(s == 140)
local keys = 0
for k, v in pairs(t) do keys = keys + 1 end
assert(keys == 5)
local function range(m)
  local i = 0
  return function() i = i + 1; if i <= m then return i end end
end
s = 0
for i in range(4) do s = s + i end
assert(s == 10)
local function iter(st, c) if c < st then return c + 1, c * c end end
s = 0
for a, b in iter, 3, 0 do s = s + a + b end
assert(s == (1 + 0) + (2 + 1) + (3 + 4))
-- __pairs and __ipairs
local proxy = setmetatable({}, {__pairs = function(self) return next, {a = 1}, null end})
for k, v in pairs(proxy) do assert(k == "a" and v == 1) end

-- while, repeat (with a local seen by the condition), break
local i = 0
while true do i = i + 1; if i == 7 then break end end
assert(i == 7)
i = 0
repeat local j = i; i = i + 1 until j >= 3
assert(i == 4)

-- if / elseif / else
local function sign(x)
  if x > 0 then return 1 elseif x < 0 then return -1 else return 0 end
end
assert(sign(5) == 1 and sign(-5) == -1 and sign(0) == 0)

-- goto: continue, backward loop, leaving nested blocks
s = 0
for k = 1, 10 do
  if k % 2 == 0 then goto continue end
  s = s + k
  ::continue::
end
assert(s == 25)
local c = 0
::top::
c = c + 1
if c < 5 then goto top end
assert(c == 5)
for a = 1, 3 do
  for b = 1, 3 do
    if a * b == 4 then goto done end
  end
end
error("not reached")
::done::
-- closures made in a goto loop get fresh locals
local fs = {}
do
  local k = 1
  ::again::
  local kk = k
  fs[k] = function() return kk end
  k = k + 1
  if k <= 3 then goto again end
end
assert(fs[1]() == 1 and fs[2]() == 2 and fs[3]() == 3)
-- goto into the scope of a local, or to an invisible label, is refused
assert(not load("goto l; local x; ::l:: print(x)"))
local f, e = load("do ::a:: end goto a", "=g")
assert(not f and e:find("no visible label 'a'"))

print("control ok")
