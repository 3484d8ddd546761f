// Compiles a generated script of 10,000 lines a few times and reports lines
// per second with the time split between the front end, the passes and the
// Lua check, dump and scrambling.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckedIo.h"
#include "Macro.h"
#include "Compiler.h"

namespace {

// Ten lines per block; every statement form of the language appears.
std::string GenerateScript(int nLines)
{
    std::string s;
    int nLine = 0;
    int nBlock = 0;
    while (nLine + 10 <= nLines)
    {
        std::string n = std::to_string(nBlock++);
        switch (nBlock % 5)
        {
        case 0:
            s += "Sub Work" + n + "(a, b)\n"
                 "  Dim t" + n + " = a * b + (a - b) \\ 3\n"
                 "  If t" + n + " > 10 And Not a = b Then\n"
                 "    KeyPress \"A\", 1\n"
                 "  ElseIf t" + n + " < 0 Then\n"
                 "    MoveTo a, b\n"
                 "  Else\n"
                 "    TracePrint \"t=\", t" + n + ", a & b\n"
                 "  End If\n"
                 "End Sub\n";
            break;
        case 1:
            s += "Function Calc" + n + "(x)\n"
                 "  Dim i" + n + "\n"
                 "  For i" + n + " = 1 To x Step 2\n"
                 "    Calc" + n + " = Calc" + n + " + i" + n + " Mod 7\n"
                 "    If i" + n + " > 100 Then Exit For\n"
                 "  Next\n"
                 "  Do While x > 0\n"
                 "    x = x - 1\n"
                 "  Loop\n"
                 "End Function\n";
            break;
        case 2:
            s += "Sub Arr" + n + "\n"
                 "  Dim v(3, 4), w = {1, 2: \"two\", 3.5}\n"
                 "  v(1, 2) = w[1] + &H1F\n"
                 "  Select Case v(1, 2)\n"
                 "    Case 1, 2, 3\n"
                 "      Delay 10\n"
                 "    Case Else\n"
                 "      SayString \"hello \"\"world\"\"\"\n"
                 "  End Select\n"
                 "End Sub\n";
            break;
        case 3:
            s += "Dim c" + n + " = 0\n"
                 "While c" + n + " < 5\n"
                 "  c" + n + " = c" + n + " + 1\n"
                 "  LeftClick 1\n"
                 "Wend\n"
                 "Do\n"
                 "  c" + n + " = c" + n + " - 1\n"
                 "Loop Until c" + n + " <= 0\n"
                 "Rem L" + n + "\n"
                 "Randomize\n";
            break;
        default:
            s += "Dim d" + n + " = 1 < 2 < 3\n"
                 "If d" + n + " Then\n"
                 "  KeyDown 65, 1\n"
                 "  KeyUp 65, 1\n"
                 "End If\n"
                 "For Each k, e In {1, 2}\n"
                 "  MoveR -k, +e\n"
                 "Next\n"
                 "RightClick 1\n"
                 "MessageBox \"done\"\n";
            break;
        }
        nLine += 10;
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    int nLines = 10000;
    int nRuns = 5;
    if (argc > 1)
        nLines = std::max(10, std::atoi(argv[1]));
    if (argc > 2)
        nRuns = std::max(1, std::atoi(argv[2]));

    char szDir[] = "/tmp/rvcompile_bench.XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return 1;
    g_strLocalPath = std::string(szDir) + "/";

    auto pText = std::make_shared<VelmarLua::CMacroText>();
    pText->m_strScript = GenerateScript(nLines);

    std::vector<double> vecTotal, vecFront, vecPasses, vecLua, vecOther;
    size_t nLuaLines = 0;
    for (int i = 0; i < nRuns; ++i)
    {
        VelmarLua::CCompiler compiler;
        compiler.SetMacroText(pText);
        auto t0 = std::chrono::steady_clock::now();
        int nResult = compiler.Compile(0x0123456789ABCDEFULL);
        auto t1 = std::chrono::steady_clock::now();
        if (nResult != 0)
        {
            VoveDer::PrintTo(stderr, "compile failed with result %d\n", nResult);
            for (const auto& e : compiler.GetListCompileError())
                VoveDer::PrintTo(stderr, "%s\n", e.m_strErrorMessage.c_str());
            rmdir(szDir);
            return 1;
        }
        nLuaLines = compiler.GetStatementList().size();
        vecTotal.push_back(std::chrono::duration<double>(t1 - t0).count());
        vecFront.push_back(compiler.GetStageTimes().m_dFrontEnd);
        vecPasses.push_back(compiler.GetStageTimes().m_dPasses);
        vecLua.push_back(compiler.GetStageTimes().m_dLuaCode);
        vecOther.push_back(vecTotal.back() - vecFront.back() - vecPasses.back() - vecLua.back());
    }
    rmdir(szDir);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double dTotal = median(vecTotal);
    printf("script lines       %d (%zu generated Lua statements)\n", nLines, nLuaLines);
    printf("runs               %d (median of each figure)\n", nRuns);
    printf("total              %.1f ms\n", dTotal * 1000);
    printf("lines per second   %.0f\n", nLines / dTotal);
    printf("front end          %.1f ms (%.0f%%)\n", median(vecFront) * 1000, 100 * median(vecFront) / dTotal);
    printf("passes             %.1f ms (%.0f%%)\n", median(vecPasses) * 1000, 100 * median(vecPasses) / dTotal);
    printf("Lua check and dump %.1f ms (%.0f%%)\n", median(vecLua) * 1000, 100 * median(vecLua) / dTotal);
    printf("set-up and capture %.1f ms (%.0f%%)\n", median(vecOther) * 1000, 100 * median(vecOther) / dTotal);
    return 0;
}
