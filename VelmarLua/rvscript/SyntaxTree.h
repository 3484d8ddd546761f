// The macro-language front end: text in, syntax tree out, one error line on
// standard error per lexical or syntax error.
#ifndef RVSCRIPT_SYNTAX_TREE_H
#define RVSCRIPT_SYNTAX_TREE_H

#include <antlr3.h>

#include <cstddef>

#include "CompactParse.h"
#include "CompactTree.h"
#include "RVFrontEndHooks.h"
#include "VUDIvidodParser.h" // token types: the node types of the tree

struct VUDIvidodLexer_Ctx_struct;

// One parse, from GenerateSyntaxTree to CleanupSyntaxTree. Callers read `tree`
// (`compactTree` after a compact parse); the rest keeps the parse alive.
struct SyntaxTreeContext
{
    pANTLR3_COMMON_TOKEN start; // first token the entry rule consumed
    pANTLR3_COMMON_TOKEN stop;  // last token the entry rule consumed
    pANTLR3_BASE_TREE tree;     // root, never NULL in a returned context
    pANTLR3_INPUT_STREAM input; // 8-bit stream over the caller's text
    struct VUDIvidodLexer_Ctx_struct *lexer;
    pANTLR3_COMMON_TOKEN_STREAM tokenStream;
    pVUDIvidodParser parser;
    pANTLR3_VECTOR tokenList; // every token, hidden ones included
    void *texts;              // GetTreeText results, owned here
    // A compact parse keeps only these and the input: its root (never NULL
    // in a returned context) and the store behind it. Its start, stop, tree,
    // lexer, token stream, parser and token list are NULL.
    const RVCompactNode *compactTree;
    void *compactStore;
};

// Parse modes of GenerateSyntaxTree.
enum
{
    RV_PARSE_COMPILE = 0,    // whole script, rule `start`
    RV_PARSE_LINE = 1,       // first line only, rule `scriptLine`
    RV_PARSE_COMPACT = 0x100 // with RV_PARSE_COMPILE: the compact tree only
};

// Parses `text` (NUL-terminated; UTF-8 in compile mode, GBK in line mode) in
// place. Returns NULL when no tree was made. The text must outlive the context.
// With RV_PARSE_COMPACT in compile mode this is GenerateCompactSyntaxTree
// (CompactParse.h): the same tree and error lines as a whole parse, as
// compact nodes, without holding the runtime's tree of the whole text.
SyntaxTreeContext *GenerateSyntaxTree(const char *text, int mode);

// Releases a context of GenerateSyntaxTree; NULL does nothing.
void CleanupSyntaxTree(SyntaxTreeContext *context);

// Source text around a node made from a real token, up to the next line end
// or colon: from the node's own token when flag is not 0, else after it.
const char *GetTreeText(SyntaxTreeContext *context, pANTLR3_BASE_TREE node, int flag);

#endif
