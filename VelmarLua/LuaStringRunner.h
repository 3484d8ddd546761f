#pragma once

// User-visible texts of the script runtime (UTF-8).
namespace LuaString {
namespace Runner {

// The trace line after every turn.
extern const char* const RunScriptEnd;
// A runtime error: error code, script line, the interpreter's message.
extern const char* const RuntimeError;
// A script thread that ended by an error.
extern const char* const ThreadRuntimeError;

} // namespace Runner
} // namespace LuaString
