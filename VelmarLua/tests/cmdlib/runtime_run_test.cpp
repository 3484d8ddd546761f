// A compiled script that imports a library and a plug-in, run by the real
// runtime with the recording input backend.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CmdLibTestEnv.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Macro.h"
#include "RunObserver.h"

namespace VelmarLua {
namespace test {
namespace {

class RuntimeRunTest : public CEngineFolderTest
{
};

TEST_F(RuntimeRunTest, TracesComeFromScriptLibraryAndPlugin)
{
    // Every test here selects the recording input backend before compiling and running.
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
    WriteFile("Str.lua", "function RVPlugin.Twice(s) return s .. s end\n");
    WriteLibrary("tools.rvl",
                 "Import \"Str.lua\"\n"
                 "Dim calls = 0\n"
                 "Function Greet(name)\n"
                 "calls = calls + 1\n"
                 "TracePrint Str.Twice(name), calls\n"
                 "Greet = calls\n"
                 "End Function\n");
    const uint64_t nKey = 0x0102030405060708ULL;
    SCompileListing listing = Compile(
        "Import \"tools.rvl\"\nImport \"Str.lua\"\nDim n\nn = Tools.Greet(\"ab\")\nn = Tools.Greet(Str.Twice(\"c\"))\n"
        "TracePrint n\n",
        false, nKey);
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    // Repeat type 0 and repeat time 1, the same pair each test here sets before starting the run.
    listing.m_pCode->set_repeat_type(0);
    listing.m_pCode->set_repeat_time(1);

    std::string strKey = UniqueKey("cmdlib");
    // The observer is in place before the run can report.
    CRunObserver::Instance();
    CExecutorMgr::RunMacro(strKey, listing.m_pCode, nKey);
    ASSERT_TRUE(CRunObserver::Instance().WaitStopped(strKey));
    std::vector<std::string> vecTraces;
    // Only trace notices with text are kept, each as owner:line:text.
    for (const SNotice& notice : CRunObserver::Instance().ForKey(strKey))
    {
        if (notice.eKind == SNotice::KIND_TRACE && !notice.strText.empty())
            vecTraces.push_back(notice.strOwner + ":" + std::to_string(notice.nLine) + ":" + notice.strText);
    }
    ASSERT_GE(vecTraces.size(), 3u);
    EXPECT_EQ(vecTraces[0].rfind("TOOLS:5:abab", 0), 0u) << vecTraces[0];
    EXPECT_EQ(vecTraces[1].rfind("TOOLS:5:cccc", 0), 0u) << vecTraces[1];
    EXPECT_EQ(vecTraces[2].rfind(":6:2", 0), 0u) << vecTraces[2];
}

// A plug-in that raises an error without a text fails the turn, so the key
// the script holds goes up.
TEST_F(RuntimeRunTest, APluginErrorWithoutATextLetsGoOfTheHeldKey)
{
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
    CRecorderBackend* pRecorder = CRecorderBackend::Instance();
    ASSERT_NE(pRecorder, nullptr);
    // error({}) raises a table rather than a text.
    WriteFile("Bad.lua", "function RVPlugin.Fail() error({}) end\n");
    SCompileListing listing = Compile("Import \"Bad.lua\"\nDim n\nKeyDown \"A\", 1\nn = Bad.Fail()\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    listing.m_pCode->set_repeat_type(0);
    listing.m_pCode->set_repeat_time(1);

    pRecorder->Clear();
    std::string strKey = UniqueKey("plugin_error");
    CRunObserver::Instance();
    // RunMacro gives a nonzero ID for a started run.
    ASSERT_NE(CExecutorMgr::RunMacro(strKey, listing.m_pCode, 0), 0u);
    ASSERT_TRUE(CRunObserver::Instance().WaitStopped(strKey));
    std::vector<std::pair<EMU_EVENT_TYPE, uint16_t>> vecKeys;
    for (const SEmuRecord& record : pRecorder->Take())
    {
        if (record.eKind == SEmuRecord::KIND_EVENT &&
            (record.event.eType == EMU_EVENT_KEY_DOWN || record.event.eType == EMU_EVENT_KEY_UP))
            vecKeys.emplace_back(record.event.eType, record.event.nKeyCode);
    }
    ASSERT_EQ(vecKeys.size(), 2u);
    EXPECT_EQ(vecKeys[0].first, EMU_EVENT_KEY_DOWN);
    EXPECT_EQ(vecKeys[1].first, EMU_EVENT_KEY_UP);
    EXPECT_EQ(vecKeys[1].second, vecKeys[0].second);
}

// A debug run paused inside a KeyPress that a plug-in's function or a
// library's Sub runs: step over finishes the command and the routine and
// stops at the script's next line, not inside the Sub called after it.
TEST_F(RuntimeRunTest, AStepOverFromAPauseInsideAPluginOrLibraryCommandStopsAtTheScriptsNextLine)
{
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
    CRecorderBackend* pRecorder = CRecorderBackend::Instance();
    ASSERT_NE(pRecorder, nullptr);
    // The plug-in and the library each press A 40 times and then trace, so a pause can fall
    // between presses inside either one.
    WriteFile("Plug.lua",
              "RVPlugin.Press = function() LuaAuxLib.KeyPress(\"a\", 40) LuaAuxLib.TracePrint(\"_1:\", \"plug after\") "
              "end\n");
    WriteLibrary("Lib.rvl", "Sub Press()\nKeyPress \"A\", 40\nTracePrint \"lib after\"\nEnd Sub\n");
    struct SCase
    {
        const char* pszImport;
        const char* pszCall;
        const char* pszAfter;
    } const cases[] = {
        {"Plug.lua", "Plug.Press()", "plug after\n"},
        {"Lib.rvl", "Lib.Press()", "lib after\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszCall);
        const std::string strScript = std::string("Import \"") + c.pszImport + "\"\n" +       // 1
                                      "Sub S()\nTracePrint \"in S\"\nEnd Sub\n" +             // 2-4
                                      "TracePrint \"s\"\n" +                                  // 5
                                      "Call " + c.pszCall + "\n" +                            // 6
                                      "TracePrint \"after\"\nCall S()\nTracePrint \"end\"\n"; // 7-9
        SCompileListing listing = Compile(strScript, true);
        ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
        listing.m_pCode->set_repeat_type(0);
        listing.m_pCode->set_repeat_time(1);

        pRecorder->Clear();
        const std::string strKey = UniqueKey("stepover");
        CRunObserver& observer = CRunObserver::Instance();
        // DebugMacro starts a debug run and gives its ID, used again to pause and resume.
        unsigned long nID = CExecutorMgr::DebugMacro(strKey, listing.m_pCode, 0);
        ASSERT_NE(nID, 0u);
        // Counts status notices with a given value; status 5 is seen once after the pause and once
        // more after the step.
        const auto countStatus = [](const std::vector<SNotice>& v, int nStatus) {
            return std::count_if(v.begin(), v.end(), [&](const SNotice& n) {
                return n.eKind == SNotice::KIND_STATUS && n.nStatus == nStatus;
            });
        };
        // Polls every 5 ms, up to 4000 times, until the recorder holds an event, so the pause is
        // asked for while the 40 presses run.
        for (int i = 0; i < 4000 && pRecorder->Count() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(pRecorder->Count(), 0u);
        CExecutorMgr::PauseMacro(strKey, nID);
        ASSERT_TRUE(observer.WaitFor(strKey, [&](const std::vector<SNotice>& v) { return countStatus(v, 5) == 1; }));
        // Presses made before the step, kept for the check at the end.
        const size_t nPressedBeforeThePause = Presses(pRecorder->Snapshot());
        CExecutorMgr::StepOver(strKey);
        // The step's stop pauses the run at its next call.
        ASSERT_TRUE(observer.WaitFor(strKey, [&](const std::vector<SNotice>& v) { return countStatus(v, 5) == 2; }));
        // Resumed after the step's stop so the run can finish.
        CExecutorMgr::ResumeMacro(strKey, nID);
        ASSERT_TRUE(observer.WaitStopped(strKey));

        std::vector<std::pair<unsigned int, unsigned int>> vecStops;
        for (const SNotice& notice : observer.ForKey(strKey))
        {
            if (notice.eKind == SNotice::KIND_PAUSED)
                vecStops.emplace_back(notice.nLine, static_cast<unsigned int>(notice.nStatus));
        }
        EXPECT_EQ(vecStops, (std::vector<std::pair<unsigned int, unsigned int>>{{7, 1}}));
        // Traces in run order: the plug-in's or Sub's own trace comes before the script's, then
        // S's.
        EXPECT_EQ(observer.Traces(strKey), (std::vector<std::string>{"s\n", c.pszAfter, "after\n", "in S\n", "end\n"}));
        // Paused between two presses, and the count made whole.
        EXPECT_LT(nPressedBeforeThePause, 40u);
        EXPECT_EQ(Presses(pRecorder->Take()), 40u);
    }
}

} // namespace
} // namespace test
} // namespace VelmarLua
