-- The Lua half of LuaAuxLib, run in every state after the native commands
-- are registered. The program keeps it scrambled; edit this file, the build
-- scrambles it again.

-- Generated code divides integers as
-- math.floor(LuaAuxLib.VBS_Round(a) / LuaAuxLib.VBS_Round(b)): operands are
-- rounded to the nearest integer first, halves to the even neighbour.
function LuaAuxLib.VBS_Round(x)
  local n = tonumber(x)
  if n == null then
    error("number expected, got " .. type(x), 2)
  end
  if n ~= n or n == math.huge or n == -math.huge then
    return n
  end
  local f = math.floor(n)
  local d = n - f
  if d > 0.5 then
    return f + 1
  elseif d < 0.5 then
    return f
  elseif f % 2 == 0 then
    return f
  end
  return f + 1
end
