#pragma once

// One compile as the test driver, the tests and the bench see it: the result
// code, the diagnostics and the generated Lua lines with their script lines.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Compiler.h"

namespace VelmarLua {

struct SCompileListing
{
    int m_nResult = 0;
    std::vector<std::string> m_vecErrors;
    std::vector<std::string> m_vecWarnings;
    std::vector<CCompiler::SCompileError> m_vecErrorRecords;
    std::vector<CCompiler::SCompileError> m_vecWarningRecords;
    // Script line and text of every line of the generated Lua text.
    std::vector<std::pair<uint32_t, std::string>> m_vecLuaLines;
    std::shared_ptr<CMacroCode> m_pCode;
};

// Compiles a script text with a fresh compiler, as the engine does.
SCompileListing CompileScriptText(const std::string& strScript, bool bDebug, uint64_t nCodeKey);

// "result N", then "error\tmessage" and "warning\tmessage" lines, a
// "library\tNAME" line for each command library the code carries, then
// "tag\ttext" for each generated Lua line.
std::string FormatListing(const SCompileListing& listing);

} // namespace VelmarLua
