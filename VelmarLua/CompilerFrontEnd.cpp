#include "CompilerFrontEnd.h"

#include "SyntaxTree.h"

namespace VelmarLua {

SyntaxTreeContext* ParseForCompile(const char* text)
{
    return GenerateSyntaxTree(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
}

void* SyntaxTreeRoot(SyntaxTreeContext* context)
{
    return context != nullptr ? const_cast<RVCompactNode*>(context->compactTree) : nullptr;
}

} // namespace VelmarLua
