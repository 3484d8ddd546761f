/*
 * Runs the compact-tree parser under a byte bound: ParseForCompile sets the bound, parses, then
 * reads back whether the bound was exceeded and the peak bytes held, and SyntaxTreeRoot gives the
 * tree's root or null.
 */
#include "CompilerFrontEnd.h"

#include "SyntaxTree.h"

namespace VelmarLua {

SyntaxTreeContext* ParseForCompile(const char* text, size_t nBound, bool& bTooLarge, size_t& nPeakBytes)
{
    SetCompactParseBound(nBound);
    SyntaxTreeContext* context = GenerateCompactSyntaxTree(text);
    bTooLarge = CompactParseExceededBound() != 0;
    nPeakBytes = CompactParsePeakBytes();
    return context;
}

void* SyntaxTreeRoot(SyntaxTreeContext* context)
{
    return context != nullptr ? const_cast<RVCompactNode*>(context->compactTree) : nullptr;
}

} // namespace VelmarLua
