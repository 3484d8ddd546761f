#pragma once

// The front end's entry and exit, as the compilers use them. Its header
// defines every token name as a macro, so it is kept out of the compiler's
// own sources.

struct SyntaxTreeContext;

SyntaxTreeContext* GenerateSyntaxTree(const char* text, int mode);
void CleanupSyntaxTree(SyntaxTreeContext* context);

namespace VelmarLua {

// Parses a script or library text in compile mode into the compact tree;
// null when no tree was made.
SyntaxTreeContext* ParseForCompile(const char* text);

// Root node of a parse: a compact node (CompilerTreeNode.h).
void* SyntaxTreeRoot(SyntaxTreeContext* context);

} // namespace VelmarLua
