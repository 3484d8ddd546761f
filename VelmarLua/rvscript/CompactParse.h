// The compilers' parse: the compact tree of a whole script or library text,
// made one statement at a time, within a memory bound.
#ifndef RVSCRIPT_COMPACT_PARSE_H
#define RVSCRIPT_COMPACT_PARSE_H

#include <cstddef>

struct SyntaxTreeContext;

// Parses `text` (NUL-terminated, UTF-8) in compile mode into a context that
// holds only the compact tree (`compactTree`) and the input; NULL when no
// tree was made. The tree and error lines are those of GenerateSyntaxTree in
// compile mode, which forwards here with RV_PARSE_COMPACT.
SyntaxTreeContext *GenerateCompactSyntaxTree(const char *text);

// The most a compact parse may hold, in bytes (its tree, the tokens and nodes
// of the statement under way); no bound until set. A parse that would pass it
// stops, writes no error line and gives no tree; CompactParseExceededBound()
// is then true until the next parse.
void SetCompactParseBound(size_t bytes);
int CompactParseExceededBound(void);
// The most the last compact parse held, in bytes, counted as the bound is.
size_t CompactParsePeakBytes(void);

// The process's resident size in bytes; 0 when it cannot be read.
size_t ProcessResidentBytes(void);

#endif
