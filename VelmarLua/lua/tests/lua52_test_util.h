// Small helpers shared by the interpreter tests.
#pragma once

#include "lua.hpp"

#include <string>

namespace lua52test {

// A state with the standard libraries, closed on scope exit.
class State {
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    lua_State* get() const { return m_pL; }
    operator lua_State*() const { return m_pL; }

private:
    lua_State* m_pL;
};

// Runs a chunk (text or binary); returns "" on success, else the error
// message with a traceback. Arguments are passed as strings.
std::string RunChunk(lua_State* L, const std::string& chunk, const std::string& name,
                     const std::string& arg = std::string());

// Loads a text chunk and dumps it (without debug information when strip);
// empty on a load error.
std::string CompileAndDump(lua_State* L, const std::string& text, const std::string& name,
                           bool strip);

std::string ReadFile(const std::string& path);

}  // namespace lua52test
