#include "FrontEndHelpers.h"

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
        if (std::fflush(stderr) != 0)
            throw std::runtime_error("fflush");
        m_file = std::tmpfile();
        if (m_file == NULL)
            throw std::runtime_error("tmpfile");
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

} // namespace

ParseOutcome ParseText(const std::string &text, int mode)
{
    ParseOutcome outcome;
    StderrCapture capture;
    SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), mode);
    outcome.errors = capture.Take();
    outcome.tree = PrintSyntaxTree(context != NULL ? context->tree : NULL);
    CleanupSyntaxTree(context);
    return outcome;
}
