#pragma once

// The front end's entry and exit, as the compilers use them. Its header
// defines every token name as a macro, so it is kept out of the compiler's
// own sources.

#include <cstddef>

struct SyntaxTreeContext;

SyntaxTreeContext* GenerateSyntaxTree(const char* text, int mode);
SyntaxTreeContext* GenerateCompactSyntaxTree(const char* text);
size_t ProcessResidentBytes(void);
void CleanupSyntaxTree(SyntaxTreeContext* context);

namespace VelmarLua {

// Parses a script or library text in compile mode into the compact tree,
// holding at most nBound bytes; null when no tree was made, with bTooLarge
// set when the bound stopped the parse (no error line is written then), and
// nPeakBytes to the most the parse held.
SyntaxTreeContext* ParseForCompile(const char* text, size_t nBound, bool& bTooLarge, size_t& nPeakBytes);

// Root node of a parse: a compact node (CompilerTreeNode.h).
void* SyntaxTreeRoot(SyntaxTreeContext* context);

} // namespace VelmarLua
