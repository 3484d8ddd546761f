#pragma once

#include <cstddef>

// User-visible texts of the compilers (UTF-8).
namespace LuaString {
namespace Compiler {

// Message prefix of each error kind, indexed by kind (0 lexical ... 5 none).
extern const char* const RecognizerType[6];

// Semantic error templates, row = compile error code - 1.
extern const char* const SemanticError[];
extern const size_t SemanticErrorCount;

// Lexical and syntax error templates, row = exception type - 1.
extern const char* const SyntaxError[10];

struct SKeyWordDescription
{
    const char* m_pTokenName;
    const char* m_pDescription;
};
// Expected-token names and the word a user sees for each.
extern const SKeyWordDescription KeyWordsDescriptionMap[62];

// Display names of parameter types.
extern const char* const VariantTypeNames[7];

// The parameter type warning.
extern const char* const WarnMessage;

} // namespace Compiler
} // namespace LuaString
