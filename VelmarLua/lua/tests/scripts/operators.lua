-- Arithmetic, comparison, logic, concatenation and length, both folded at
-- compile time (constants) and computed at run time (variables).

local function id(x) return x end
local a, b = id(7), id(2)

-- arithmetic on constants (folded by the code generator)
assert(7 + 2 == 9 and 7 - 2 == 5 and 7 * 2 == 14 and 7 / 2 == 3.5)
assert(7 % 2 == 1 and 7 ^ 2 == 49 and -(7) == -7 and -7 % 3 == 2)
assert(2 ^ 0.5 > 1.414 and 2 ^ 0.5 < 1.415)
-- the same on variables (run by the virtual machine)
assert(a + b == 9 and a - b == 5 and a * b == 14 and a / b == 3.5)
assert(a % b == 1 and a ^ b == 49 and -a == -7 and (-a) % 3 == 2)
assert(a % -3 == -2 and 5.5 % 2 == 1.5)
-- mixed constant and register operands
assert(a + 1 == 8 and 1 - a == -6 and a * 0.5 == 3.5 and 1 / b == 0.5)
assert(2 ^ b == 4 and b ^ 3 == 8 and 10 % a == 3)
-- precedence and associativity
assert(2 + 3 * 4 == 14 and (2 + 3) * 4 == 20 and 2 ^ 3 ^ 2 == 512)
assert(-2 ^ 2 == -4 and a - b - 1 == 4 and 100 / 10 / 2 == 5)
-- string coercion
assert("10" + 1 == 11 and "3" * "4" == 12 and 10 .. 20 == "1020")
assert("0x10" + 0 == 16 and " 5 " * 2 == 10)
-- division edge cases
local inf = 1 / 0
assert(inf > 1e308 and -inf < -1e308)
local nan = 0 / 0
assert(nan ~= nan and not (nan < nan) and not (nan == nan))
-- numerals
assert(0x10 == 16 and 0xA.8p0 == 10.5 and 1e2 == 100 and .5 == 0.5 and 3. == 3)
assert(0x1p4 == 16 and 2E-1 == 0.2)

-- comparisons on numbers and strings
assert(a > b and b < a and a >= 7 and a <= 7 and a ~= b and not (a == b))
assert(not (a < b) and not (a <= b) and not (b > a) and not (b >= a))
assert("a" < "b" and "ab" < "abc" and "Z" < "a" and "b" >= "abc" and "" <= "")
assert(1 == 1.0 and "1" ~= 1 and {} ~= {})
local t = {}
assert(t == t and not (t ~= t))

-- logic: and/or return operands, not gives booleans
assert((null and 1) == null and (false and 1) == false and (1 and 2) == 2)
assert((null or 3) == 3 and (false or null) == null and (1 or error("x")) == 1)
assert(not null == true and not 0 == false and not not "" == true)
local x = a > b and "big" or "small"
assert(x == "big")

-- concatenation and length
assert("a" .. "b" .. "c" == "abc" and "n" .. 1 .. 2.5 == "n12.5")
assert(#"hello" == 5 and #{1, 2, 3} == 3 and #"" == 0 and #{} == 0)

-- bit32 is there without 5.1 compatibility
assert(bit32.band(0xFF, 0x0F) == 0x0F and bit32.bor(1, 2) == 3 and bit32.bxor(3, 1) == 2)
assert(bit32.lshift(1, 4) == 16 and bit32.rshift(16, 4) == 1 and bit32.bnot(0) == 0xFFFFFFFF)

-- metamethods of every operator
local V = {}
V.__index = V
local function v(n) return setmetatable({n = n}, V) end
V.__add = function(p, q) return v(p.n + q.n) end
V.__sub = function(p, q) return v(p.n - q.n) end
V.__mul = function(p, q) return v(p.n * (type(q) == "number" and q or q.n)) end
V.__div = function(p, q) return v(p.n / q.n) end
V.__mod = function(p, q) return v(p.n % q.n) end
V.__pow = function(p, q) return v(p.n ^ q.n) end
V.__unm = function(p) return v(-p.n) end
V.__concat = function(p, q)
  return (type(p) == "table" and p.n or p) .. "&" .. (type(q) == "table" and q.n or q)
end
V.__len = function(p) return p.n * 10 end
V.__eq = function(p, q) return p.n == q.n end
V.__lt = function(p, q) return p.n < q.n end
V.__le = function(p, q) return p.n <= q.n end
V.__call = function(self, y) return self.n + y end
local p, q = v(6), v(4)
assert((p + q).n == 10 and (p - q).n == 2 and (p * q).n == 24 and (p * 2).n == 12)
assert((p / q).n == 1.5 and (p % q).n == 2 and (v(2) ^ v(3)).n == 8 and (-p).n == -6)
assert(p .. q == "6&4" and "s" .. p == "s&6" and #p == 60)
assert(p == v(6) and p ~= q and q < p and q <= p and p > q and p >= v(6))
assert(not (p < q) and not (p <= q))
assert(p(5) == 11)

print("operators ok")
