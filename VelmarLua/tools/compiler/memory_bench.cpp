// Peak memory of the front end and of a whole compile, per script line, on
// long scripts of the shapes recorded macros have. Each figure is measured in
// a child process of its own: its peak resident size while the step runs,
// less its resident size just before. The reference, measured in the same
// run, is the whole parse (the runtime's tree of the whole text, as rvparse
// and the front-end tests use it); the compilers use the compact parse.
// The compact parse's own count of what it held (the figure its memory bound
// uses) is shown beside its measured peak. A single block of that many lines
// is past Lua's own limits (a jump too long), so those compiles stop at the
// Lua check, with result 6. The last column is the resident
// size a compile leaves behind once it has returned and its output is gone,
// less the size before it.
//
// rvcompile_memory_bench [LINES]   (default 60000)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchScript.h"
#include "CheckedIo.h"
#include "Compiler.h"
#include "Macro.h"
#include "SyntaxTree.h"

namespace {

// VmRSS or VmHWM of this process, in KB.
long StatusKb(const char* pField)
{
    FILE* pFile = fopen("/proc/self/status", "r");
    if (pFile == nullptr)
        return -1;
    char szLine[256];
    long nValue = -1;
    size_t nLen = strlen(pField);
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
    {
        if (strncmp(szLine, pField, nLen) == 0 && szLine[nLen] == ':')
        {
            nValue = strtol(szLine + nLen + 1, nullptr, 10);
            break;
        }
    }
    // Read only: a failed close loses nothing.
    (void)fclose(pFile);
    return nValue;
}

// Starts the peak over from the present size; false where the kernel does
// not allow it (the peak then includes the process's earlier life).
bool ResetPeak()
{
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0)
        return false;
    bool bDone = write(fd, "5", 1) == 1;
    close(fd);
    return bDone;
}

struct SFigures
{
    long m_nPeakKb = -1;  // peak less the size before
    long m_nAfterKb = -1; // size after less the size before
    long m_nCountKb = -1; // the compact parse's own count of its peak
};

// Runs the step in a child process and gives its figures.
SFigures Measure(const std::function<void()>& step)
{
    int fds[2];
    SFigures figures;
    if (pipe(fds) != 0)
        return figures;
    // The child must not print what is still buffered here a second time.
    if (!VoveDer::FlushStream(stdout))
        return figures;
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        SFigures mine;
        long nBefore = StatusKb("VmRSS");
        ResetPeak();
        step();
        mine.m_nPeakKb = StatusKb("VmHWM") - nBefore;
        mine.m_nAfterKb = StatusKb("VmRSS") - nBefore;
        mine.m_nCountKb = static_cast<long>(CompactParsePeakBytes() / 1024);
        ssize_t n = write(fds[1], &mine, sizeof(mine));
        _exit(n == static_cast<ssize_t>(sizeof(mine)) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0)
    {
        if (read(fds[0], &figures, sizeof(figures)) != static_cast<ssize_t>(sizeof(figures)))
            figures = SFigures();
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return figures;
}

std::string Shape(int nShape, int nLines)
{
    std::string strBody;
    switch (nShape)
    {
    case 3:
        return GenerateBenchScript(nLines);
    case 4:
        return "Sub Recorded\n" + Shape(1, nLines - 3) + "End Sub\nRecorded\n";
    case 5:
        return "Dim x\nIf x = 1 Then\n" + Shape(1, nLines - 3) + "End If\n";
    case 6:
        return "Dim x\nFor i = 1 To 2\n" + Shape(1, nLines - 3) + "Next\n";
    case 7:
        return "Dim x\nDo While x = 1\n" + Shape(1, nLines - 3) + "Loop\n";
    case 8:
        return "Dim x\nWhile x = 1\n" + Shape(1, nLines - 3) + "Wend\n";
    case 9:
        return "Dim x\nSelect Case x\nCase 1\n" + Shape(1, nLines - 4) + "End Select\n";
    case 10:
        // Blocks inside blocks, ten lines each, inside one If.
        for (int i = 0; i < (nLines - 3) / 10; ++i)
            strBody += "If y = 1 Then\nFor i = 1 To 2\nKeyPress 65, 1\nKeyPress 66, 1\nNext\n"
                       "Else\nWhile z\nKeyPress 67, 1\nWend\nEnd If\n";
        return "Dim x, y, z\nIf x = 1 Then\n" + strBody + "End If\n";
    case 11:
        // One statement per Case.
        for (int i = 0; i < (nLines - 3) / 2; ++i)
            strBody += "Case " + std::to_string(i) + "\nKeyPress 65, 1\n";
        return "Dim x\nSelect Case x\n" + strBody + "End Select\n";
    case 12:
        // One statement per ElseIf.
        for (int i = 0; i < (nLines - 5) / 2; ++i)
            strBody += "ElseIf x = " + std::to_string(i) + " Then\nKeyPress 65, 1\n";
        return "Dim x\nIf x = -1 Then\nKeyPress 65, 1\n" + strBody + "End If\n";
    default:
        break;
    }
    std::string s;
    for (int i = 0; i < nLines; ++i)
    {
        switch (nShape)
        {
        case 0:
            s += i % 2 == 0 ? "MoveTo " + std::to_string(i % 1000) + ", " + std::to_string(i % 700) + "\n"
                            : std::string("Delay 20\n");
            break;
        case 1:
            s += "KeyPress 65, 1\n";
            break;
        default:
            s += "KeyPress(65, 1)\n";
            break;
        }
    }
    return s;
}

void Parse(const std::string& strText, int nMode)
{
    // The error lines of a failed parse would go to the terminal.
    SyntaxTreeContext* context = GenerateSyntaxTree(strText.c_str(), nMode);
    if (context == nullptr)
        VoveDer::PrintTo(stderr, "no tree\n");
    CleanupSyntaxTree(context);
}

void Compile(const std::string& strText)
{
    auto pText = std::make_shared<VelmarLua::CMacroText>();
    pText->m_strScript = strText;
    VelmarLua::CCompiler compiler;
    compiler.SetMacroText(pText);
    int nResult = compiler.Compile(0x0123456789ABCDEFULL);
    if (nResult != 0)
        VoveDer::PrintTo(stderr, "compile failed with result %d\n", nResult);
}

} // namespace

int main(int argc, char** argv)
{
    int nLines = 60000;
    if (argc > 1)
        nLines = std::max(10, atoi(argv[1]));

    char szDir[] = "/tmp/rvcompile_memory_bench.XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return 1;
    g_strLocalPath = std::string(szDir) + "/";

    bool bPeakReset = ResetPeak();
    bool bOut = VoveDer::PrintTo(stdout, "%d lines per script; peak resident size per line while the step runs%s\n",
                                 nLines,
                                 bPeakReset ? "" : " (peak not resettable here: figures include the process's start)");
    bOut = bOut && VoveDer::PrintTo(stdout, "%-19s %9s %12s %13s %7s %13s %13s %9s\n", "script", "text B/ln",
                                    "whole KB/ln", "compact KB/ln", "ratio", "counted KB/ln", "compile KB/ln",
                                    "after MB");
    const char* const names[] = {"MoveTo x, y/Delay", "KeyPress 65, 1", "KeyPress(65, 1)", "rvcompile_bench's",
                                 "one Sub of KeyPress", "one If block", "one For block", "one Do block",
                                 "one While block", "one Select block", "nested blocks",
                                 "Select, 1 per Case", "ElseIf chain"};
    for (int nShape = 0; nShape < 13 && bOut; ++nShape)
    {
        std::string strText = Shape(nShape, nLines);
        SFigures whole = Measure([&] { Parse(strText, RV_PARSE_COMPILE); });
        SFigures compact = Measure([&] { Parse(strText, RV_PARSE_COMPILE | RV_PARSE_COMPACT); });
        SFigures compile = Measure([&] { Compile(strText); });
        double dLines = static_cast<double>(std::count(strText.begin(), strText.end(), '\n'));
        double dWhole = whole.m_nPeakKb / dLines;
        double dCompact = compact.m_nPeakKb / dLines;
        bOut = VoveDer::PrintTo(stdout, "%-19s %9.1f %12.2f %13.2f %6.1fx %13.2f %13.2f %9.1f\n", names[nShape],
                                static_cast<double>(strText.size()) / dLines, dWhole, dCompact,
                                dCompact > 0 ? dWhole / dCompact : 0.0, compact.m_nCountKb / dLines,
                                compile.m_nPeakKb / dLines, compile.m_nAfterKb / 1024.0);
    }
    rmdir(szDir);
    return bOut ? 0 : 1;
}
