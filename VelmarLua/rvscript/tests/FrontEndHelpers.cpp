/*
 * Test helpers that parse a text while capturing the front end's standard error and render the
 * tree. In plain compile mode ParseText parses the text a second time as a compact parse and
 * compares the two. StderrCapture swaps the standard error descriptor for a temporary file.
 * DumpWhole and DumpCompact write both trees in the same type@line:text form, so the two strings
 * can be compared directly.
 */
#include "FrontEndHelpers.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SyntaxTree.h"
#include "SyntaxTreePrinter.h"

namespace
{

// Points standard error at a temporary file for the life of the object.
class StderrCapture
{
public:
    StderrCapture()
    {
        // Output buffered before the swap must reach the real standard error, not the capture.
        if (std::fflush(stderr) != 0)
            throw std::runtime_error("fflush");
        m_file = std::tmpfile();
        if (m_file == NULL)
            throw std::runtime_error("tmpfile");
        // Keeps the original descriptor for Restore; -1 means it has already been put back.
        m_saved = dup(STDERR_FILENO);
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        Restore();
        EXPECT_EQ(0, std::fclose(m_file));
    }
    std::string Take()
    {
        // Restoring first flushes every captured line into the file before it is rewound and read
        // from the start.
        Restore();
        std::string out;
        std::rewind(m_file);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    void Restore()
    {
        // Take and the destructor both call this; only the first call restores.
        if (m_saved < 0)
            return;
        EXPECT_EQ(0, std::fflush(stderr));
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    std::FILE *m_file = NULL;
    int m_saved = -1;
};

// What the compilers read of a tree (type, line, text, children), written
// the same way for the runtime's tree and for the compact one.
void DumpWhole(pANTLR3_BASE_TREE t, std::string &out)
{
    if (t == NULL) {
        out += "NULL";
        return;
    }
    std::string text;
    pANTLR3_COMMON_TOKEN token = t->getToken(t);
    // Only nodes made from a real token contribute text; other nodes dump with nothing after the
    // colon.
    if (token != NULL) {
        pANTLR3_STRING s = t->getText(t);
        if (s != NULL && s->chars != NULL)
            text.assign(reinterpret_cast<const char *>(s->chars), s->len);
    }
    out += "(" + std::to_string(t->getType(t)) + "@" + std::to_string(t->getLine(t)) + ":" + text;
    for (ANTLR3_UINT32 i = 0; i < t->getChildCount(t); ++i) {
        out += ' ';
        DumpWhole(static_cast<pANTLR3_BASE_TREE>(t->getChild(t, i)), out);
    }
    out += ")";
}

void DumpCompact(const RVCompactNode *n, std::string &out)
{
    if (n == NULL) {
        out += "NULL";
        return;
    }
    // Same layout as DumpWhole, so equal trees give equal strings.
    out += "(" + std::to_string(n->type) + "@" + std::to_string(n->line) + ":" + std::string(n->text, n->textLength);
    for (uint32_t i = 0; i < n->childCount; ++i) {
        out += ' ';
        DumpCompact(n->children[i], out);
    }
    out += ")";
}

} // namespace

ParseOutcome ParseText(const std::string &text, int mode)
{
    ParseOutcome outcome;
    std::string whole;
    {
        StderrCapture capture;
        SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), mode);
        outcome.errors = capture.Take();
        outcome.tree = PrintSyntaxTree(context != NULL ? context->tree : NULL);
        DumpWhole(context != NULL ? context->tree : NULL, whole);
        CleanupSyntaxTree(context);
    }
    // Only plain compile mode is compared; any other mode returns the first parse alone.
    if (mode != RV_PARSE_COMPILE)
        return outcome;

    // The compilers' parse must give the same tree and the same error lines;
    // a difference shows in the error lines every table compares.
    StderrCapture capture;
    SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    std::string errors = capture.Take();
    std::string compact;
    DumpCompact(context != NULL ? context->compactTree : NULL, compact);
    CleanupSyntaxTree(context);
    // A difference in the tree or in the error lines is appended to the errors with both dumps, so
    // tests that look for this phrase or compare the errors exactly will fail.
    if (compact != whole || errors != outcome.errors)
        outcome.errors += "compact parse differs:\n" + whole + "\n" + compact + "\n" + errors;
    return outcome;
}
