-- The Lua side of the lanes module: settings, then the module table.
local core = require "lanes.core"

local lanes = {}

local settings = {
  with_timers = function(v) return v == null or type(v) == "boolean" end,
  on_state_create = function(v) return v == null or type(v) == "function" end,
}

lanes.configure = function(options)
  if options == null then
    options = {}
  elseif type(options) ~= "table" then
    error("configure: settings must be a table", 2)
  end
  for key, value in pairs(options) do
    local check = settings[key]
    if check == null then
      error("configure: unknown setting '" .. tostring(key) .. "'", 2)
    end
    if not check(value) then
      error("configure: bad value for setting '" .. key .. "'", 2)
    end
  end
  core.configure(options.on_state_create)
  lanes.gen = core.gen
  lanes.linda = core.linda
  lanes.cancel_error = core.cancel_error
  -- Configured once: later calls return the module as it is.
  lanes.configure = function() return lanes end
  return lanes
end

return lanes
