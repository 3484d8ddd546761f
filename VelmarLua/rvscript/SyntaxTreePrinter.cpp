/*
 * Renders a syntax tree on one line by walking it with an explicit stack of frames instead of
 * recursion. AppendNode writes one node as its name and text, and PrintSyntaxTree adds the spaces
 * and parentheses around its children.
 */
#include "SyntaxTreePrinter.h"

#include <vector>

#include "RVFrontEndHooks.h"

namespace
{

// Types below this index are named from VUDIvidodParserTokenNames; any other type prints as '#'
// and its number, so 120 gives "#120".
const int kTokenNameCount = 96;

void AppendNode(std::string &out, pANTLR3_BASE_TREE node)
{
    ANTLR3_UINT32 type = node->getType(node);
    if (type < static_cast<ANTLR3_UINT32>(kTokenNameCount))
        out += reinterpret_cast<const char *>(VUDIvidodParserTokenNames[type]);
    else
        out += "#" + std::to_string(type);
    out += ':';
    pANTLR3_STRING text = node->getText(node);
    // The colon is already written, so a node without text still reads as "NAME:".
    if (text == NULL || text->chars == NULL)
        return;
    for (ANTLR3_UINT32 i = 0; i < text->len; ++i) {
        char c = static_cast<char>(text->chars[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
}

} // namespace

std::string PrintSyntaxTree(pANTLR3_BASE_TREE tree)
{
    if (tree == NULL)
        return "NULL";

    // Iterative walk: operator chains build trees far deeper than the stack.
    struct Frame
    {
        pANTLR3_BASE_TREE node;
        // Index of the next child to print; 0 also marks the first visit, when the parenthesis and
        // the node itself are written.
        ANTLR3_UINT32 next;
    };
    std::string out;
    std::vector<Frame> stack;
    stack.push_back({tree, 0});
    while (!stack.empty()) {
        // Taken afresh each pass, because push_back below may reallocate the vector and leave an
        // older reference dangling.
        Frame &top = stack.back();
        ANTLR3_UINT32 count = top.node->getChildCount(top.node);
        if (top.next == 0) {
            if (count > 0)
                out += '(';
            AppendNode(out, top.node);
        }
        if (top.next < count) {
            pANTLR3_BASE_TREE child =
                static_cast<pANTLR3_BASE_TREE>(top.node->getChild(top.node, top.next));
            ++top.next;
            out += ' ';
            if (child == NULL) {
                out += "NULL";
                continue;
            }
            stack.push_back({child, 0});
            continue;
        }
        // For A with leaf children B and C this closes "(A:a B:b C:c"; a leaf gets no parentheses.
        if (count > 0)
            out += ')';
        stack.pop_back();
    }
    return out;
}
