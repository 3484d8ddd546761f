#include "CompilerFrontEnd.h"

#include "SyntaxTree.h"

namespace VelmarLua {

void* SyntaxTreeRoot(SyntaxTreeContext* context)
{
    return context != nullptr ? context->tree : nullptr;
}

} // namespace VelmarLua
