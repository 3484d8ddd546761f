// libFuzzer target: every input is parsed in compile mode and in line mode.
// Run with -close_fd_mask=2 to keep the error lines out of the log.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SyntaxTree.h"
#include "SyntaxTreePrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The front end reads up to the first NUL, as for every caller.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int mode = RV_PARSE_COMPILE; mode <= RV_PARSE_LINE; ++mode) {
        SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), mode);
        if (context != NULL) {
            // Walk the whole tree and touch the source text of its first node.
            PrintSyntaxTree(context->tree);
            if (context->tree->getToken(context->tree) != NULL)
                GetTreeText(context, context->tree, static_cast<int>(size & 1));
        }
        CleanupSyntaxTree(context);
    }
    return 0;
}
