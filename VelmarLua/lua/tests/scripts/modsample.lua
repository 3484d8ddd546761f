-- A Lua module for the require test.
return {answer = 42}
