-- string.dump then load, with and without upvalues; load modes.

local function f(a, b, ...)
  local t = {a, b, ...}
  local s = 0
  for i = 1, #t do s = s + t[i] end
  for k, v in pairs({x = 1}) do s = s + v end
  local g = function(x) return x * 2 end
  if s > 100 then goto big end
  s = g(s)
  ::big::
  return s, select("#", ...), "str" .. #t, 1.5, true, null
end
local d = string.dump(f)
assert(d:sub(1, 4) == "\27Lua" and d:byte(5) == 0x52)
local f2 = load(d, "dumped", "b")
local r1, r2, r3, r4, r5, r6 = f2(1, 2, 3, 4)
assert(r1 == 22 and r2 == 2 and r3 == "str4" and r4 == 1.5 and r5 == true and r6 == null)
assert(select("#", f2(1, 2)) == 6)

-- upvalues come back fresh (null); a function with a single upvalue gets
-- the global table there
local up1, up2 = 5, 6
local function h() return up1, up2 end
local u1, u2 = load(string.dump(h))()
assert(u1 == null and u2 == null)
local function h1() return up1 end
assert(load(string.dump(h1))() == _G)
local main = load("x_from_dump = 11; return x_from_dump * 2")
local main2 = load(string.dump(main))
assert(main2() == 22 and x_from_dump == 11)

-- the dumped chunk keeps line information for error positions
local e = load("local a = 1\nlocal b = null\nreturn a + b", "=src")
local ok, msg = pcall(load(string.dump(e)))
assert(not ok and msg:find("^src:3: attempt to perform arithmetic on local 'b' %(a null value%)"))

-- load modes
local okm, em = load(d, "d", "t")
assert(okm == null and em:find("attempt to load a binary chunk %(mode is 't'%)"))
okm, em = load("return 1", "d", "b")
assert(okm == null and em:find("attempt to load a text chunk %(mode is 'b'%)"))
-- a damaged chunk is refused with a message
okm, em = load(d:sub(1, 30), "=cut")
assert(okm == null and em:find("truncated precompiled chunk"))
okm, em = load("\27Lua\x51" .. d:sub(6), "=old")
assert(okm == null and em:find("version mismatch in precompiled chunk"))
-- C functions cannot be dumped
local okd, ed = pcall(string.dump, print)
assert(not okd and ed:find("unable to dump given function"))

print("dump ok")
