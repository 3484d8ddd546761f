// libFuzzer target: every input is parsed in compile mode and in line mode,
// and the source text of every node of the result is asked for; then once
// more as the compilers parse it, into the compact tree.
// Run with -close_fd_mask=2 to keep the error lines out of the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SyntaxTree.h"
#include "SyntaxTreePrinter.h"

namespace
{

void TouchEveryNode(SyntaxTreeContext *context, int flag)
{
    std::vector<pANTLR3_BASE_TREE> pending{context->tree};
    while (!pending.empty()) {
        pANTLR3_BASE_TREE node = pending.back();
        pending.pop_back();
        if (node->getToken(node) != NULL)
            GetTreeText(context, node, flag);
        node->getLine(node);
        for (ANTLR3_UINT32 i = 0, n = node->getChildCount(node); i < n; ++i)
            pending.push_back(static_cast<pANTLR3_BASE_TREE>(node->getChild(node, i)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The front end reads up to the first NUL, as for every caller.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int mode = RV_PARSE_COMPILE; mode <= RV_PARSE_LINE; ++mode) {
        SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), mode);
        if (context != NULL) {
            PrintSyntaxTree(context->tree);
            TouchEveryNode(context, static_cast<int>(size & 1));
        }
        CleanupSyntaxTree(context);
    }
    SyntaxTreeContext *compact = GenerateSyntaxTree(text.c_str(), RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    std::vector<const RVCompactNode *> pending;
    if (compact != NULL)
        pending.push_back(compact->compactTree);
    while (!pending.empty()) {
        const RVCompactNode *node = pending.back();
        pending.pop_back();
        for (uint32_t i = 0; i < node->childCount; ++i)
            pending.push_back(node->children[i]);
    }
    CleanupSyntaxTree(compact);
    return 0;
}
