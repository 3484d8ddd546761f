// Compiles a generated script of 10,000 lines a few times and reports lines
// per second with the time split between the front end, the passes and the
// Lua check, dump and scrambling. Each time covers the compiler's whole life,
// as a run request pays it: made, compiling, and gone. Then what a run of a
// small script pays, against a reference measured in the same run that gives
// memory back after every compile.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckedIo.h"
#include "Macro.h"
#include "BenchScript.h"
#include "Compiler.h"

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
    pText->m_strScript = GenerateBenchScript(nLines);

    std::vector<double> vecTotal, vecFront, vecPasses, vecLua, vecOther;
    size_t nLuaLines = 0;
    for (int i = 0; i < nRuns; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        VelmarLua::CCompiler::SStageTimes times;
        {
            VelmarLua::CCompiler compiler;
            compiler.SetMacroText(pText);
            int nResult = compiler.Compile(0x0123456789ABCDEFULL);
            if (nResult != 0)
            {
                VoveDer::PrintTo(stderr, "compile failed with result %d\n", nResult);
                for (const auto& e : compiler.GetListCompileError())
                    VoveDer::PrintTo(stderr, "%s\n", e.m_strErrorMessage.c_str());
                rmdir(szDir);
                return 1;
            }
            nLuaLines = compiler.GetStatementList().size();
            times = compiler.GetStageTimes();
        }
        auto t1 = std::chrono::steady_clock::now();
        vecTotal.push_back(std::chrono::duration<double>(t1 - t0).count());
        vecFront.push_back(times.m_dFrontEnd);
        vecPasses.push_back(times.m_dPasses);
        vecLua.push_back(times.m_dLuaCode);
        vecOther.push_back(vecTotal.back() - vecFront.back() - vecPasses.back() - vecLua.back());
    }

    // A small script, as a run request compiles it, each way in a block of
    // its own: memory given back is paid for again by the next compile's
    // page faults, so the two ways must not take turns.
    auto pSmall = std::make_shared<VelmarLua::CMacroText>();
    pSmall->m_strScript = "MoveTo 321, 123\n";
    std::vector<double> vecSmall, vecSmallTrim;
    for (int nTrim = 0; nTrim < 2; ++nTrim)
    {
        for (int i = 0; i < 200; ++i)
        {
            auto t0 = std::chrono::steady_clock::now();
            {
                VelmarLua::CCompiler compiler;
                compiler.SetMacroText(pSmall);
                if (compiler.Compile(0x0123456789ABCDEFULL) != 0)
                {
                    VoveDer::PrintTo(stderr, "the small script did not compile\n");
                    rmdir(szDir);
                    return 1;
                }
            }
            if (nTrim != 0)
                malloc_trim(0);
            auto t1 = std::chrono::steady_clock::now();
            (nTrim != 0 ? vecSmallTrim : vecSmall).push_back(std::chrono::duration<double>(t1 - t0).count());
        }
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
    printf("set-up, capture and release %.1f ms (%.0f%%)\n", median(vecOther) * 1000,
           100 * median(vecOther) / dTotal);
    printf("small script, whole compiler life: %.0f us; reference giving memory back every time %.0f us "
           "(%.2fx the reference)\n",
           median(vecSmall) * 1e6, median(vecSmallTrim) * 1e6, median(vecSmall) / median(vecSmallTrim));
    return 0;
}
