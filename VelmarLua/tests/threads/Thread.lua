-- Script threads for scripts: start a function on a thread of its own, wait
-- for it, and share values with it through Thread_SharedVariableStore.

-- Starts fn(arg) on a new thread; returns its handle, or null and the reason.
RVPlugin.Create = function(fn, arg)
  local body = fn
  body_func = function(a)
    ThreadHelper.InitThread()
    return body(a)
  end
  thread_func = arg
  local handle = ThreadHelper.CreateThread()
  body_func = null
  thread_func = null
  if type(handle) ~= "userdata" then
    return null, handle
  end
  return handle
end

-- Waits for the thread (at most timeout seconds when given); returns what
-- its function returned, or null and the error.
RVPlugin.Join = function(handle, timeout)
  return handle:join(timeout)
end

RVPlugin.Status = function(handle)
  return handle.status
end

RVPlugin.SetShared = function(key, value)
  Thread_SharedVariableStore:set(key, value)
end

RVPlugin.GetShared = function(key)
  return Thread_SharedVariableStore:get(key)
end

RVPlugin.Send = function(key, value)
  Thread_SharedVariableStore:send(key, value)
end

-- Waits for a value sent under key (at most timeout seconds when given).
RVPlugin.Receive = function(key, timeout)
  local k, v
  if timeout == null then
    k, v = Thread_SharedVariableStore:receive(key)
  else
    k, v = Thread_SharedVariableStore:receive(timeout, key)
  end
  return v
end
