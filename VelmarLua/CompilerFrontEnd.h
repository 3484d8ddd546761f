#pragma once

// The front end's entry and exit, as the compilers use them. Its header
// defines every token name as a macro, so it is kept out of the compiler's
// own sources.

struct SyntaxTreeContext;

SyntaxTreeContext* GenerateSyntaxTree(const char* text, int mode);
void CleanupSyntaxTree(SyntaxTreeContext* context);

namespace VelmarLua {

// Root node of a parse.
void* SyntaxTreeRoot(SyntaxTreeContext* context);

} // namespace VelmarLua
