#include "CompilerFrontEnd.h"

#include "SyntaxTree.h"

namespace VelmarLua {

SyntaxTreeContext* ParseForCompile(const char* text, size_t nBound, bool& bTooLarge)
{
    SetCompactParseBound(nBound);
    SyntaxTreeContext* context = GenerateSyntaxTree(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    bTooLarge = CompactParseExceededBound() != 0;
    return context;
}

void* SyntaxTreeRoot(SyntaxTreeContext* context)
{
    return context != nullptr ? const_cast<RVCompactNode*>(context->compactTree) : nullptr;
}

} // namespace VelmarLua
