// A run that the engine refuses: the editor asks for a compile of the script
// and shows its first diagnostics. The engine is played by the client's
// request hook, the box is answered through the prompt seam.

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "TestMain.h"

#include "DOVivoze.pb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <string>
#include <vector>

namespace {

// Request ids the hook tells apart. A run request is answered with runResult, a compile request
// gets the diagnostics, and any other id gets 0.
const unsigned char kRun = 3;
const unsigned char kCompile = 9;
// Results the hook returns for a refused run and for a compile that found errors. The second test
// shows that a run answered with 0 is not followed by a compile.
const int kRunFailed = 17;
const int kCompileFailed = 23;

// One line and message pair that the hook copies, in the listed order, into the compile answer.
struct SDiagnostic {
    unsigned nLine;
    const char* pszMessage;
};

class RunRefusalTest : public ::testing::Test {
protected:
    // Each test starts with exactly one script, "broken", whose text does not parse. The file must
    // be written before Load so that the library lists it.
    void SetUp() override {
        const QString folder = TestHome() + QStringLiteral("/Documents/Ravlin/Script");
        // Clears what earlier tests left, so row 0 can only be "broken".
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        VelmarLua::CMacroText macro;
        macro.GenerateMacroID();
        macro.m_strScript = "x = = 3\n";
        macro.WriteFile(QFile::encodeName(folder + QStringLiteral("/broken.RVS")).toStdString());
        MACRO_MGR.Load();
        GLOBAL_SET.Update(true);
        mini = std::make_unique<CMyScriptList>(nullptr);
        GLOBAL_VAL.m_pMiniWnd = mini.get();
        // Selecting the row is what makes the script current; the assertion below checks that.
        mini->ui.tableWidget->selectRow(0);
        ASSERT_NE(nullptr, GLOBAL_VAL.m_pCurtMacro);
        // Copies the script's own repeat settings into the global ones, so the settings used by
        // the run match the script's.
        GLOBAL_SET.m_uCycleType = GLOBAL_VAL.m_pCurtMacro->repeat_type();
        GLOBAL_SET.m_uCycleValue = GLOBAL_VAL.m_pCurtMacro->repeat_time();

        // Logs every request id in order, which lets the tests check that a compile follows only a
        // refused run.
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message& request, google::protobuf::Message* answer) {
                ids.push_back(id);
                if (id == kRun)
                    return runResult;
                if (id != kCompile)
                    return 0;
                // Keeps the path the compile was asked for, so the test can check it is the
                // current script's file.
                compiledPath = static_cast<const RVProto::_CompileMacro_R&>(request).file_macro();
                auto* compiled = static_cast<RVProto::_CompileMacro_A*>(answer);
                for (const SDiagnostic& d : diagnostics) {
                    RVProto::_CompileResult* one = compiled->add_compile_result();
                    one->set_line_num(d.nLine);
                    one->set_error_message(d.pszMessage);
                }
                // With no diagnostics the compile counts as passed, and no box is expected.
                return diagnostics.empty() ? 0 : kCompileFailed;
            });
        // Every box is recorded and must be a warning; Ok is the only answer.
        CPromptBox::SetHook([this](const SPrompt& prompt) {
            boxes.push_back(prompt.strText);
            EXPECT_EQ(SPrompt::KIND_WARNING, prompt.eKind);
            return SPromptAnswer{QMessageBox::Ok, QString()};
        });
    }
    // Hooks are cleared first because they capture this fixture. The window pointer is cleared
    // before the window it points to is destroyed.
    void TearDown() override {
        CPromptBox::SetHook(nullptr);
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(nullptr);
        GLOBAL_VAL.m_pMiniWnd = nullptr;
        GLOBAL_VAL.m_pCurtMacro = nullptr;
        mini.reset();
    }

    // Runs are refused unless a test says otherwise.
    int runResult = kRunFailed;
    std::vector<SDiagnostic> diagnostics;
    std::vector<unsigned char> ids;
    std::string compiledPath;
    QStringList boxes;
    std::unique_ptr<CMyScriptList> mini;
};

TEST_F(RunRefusalTest, ScriptThatDoesNotCompileShowsItsFirstDiagnosticsInABox) {
    diagnostics = {{1, "错误：第1行：名称x没有定义。错误码=1889"},
                   {3, "unexpected symbol near '='"},
                   {0, "错误：第0行：无法计算取值。错误码=0:1650"},
                   {4, "d"},
                   {5, "e"},
                   {6, "f"},
                   {7, "g"}};
    mini->OnRun();
    EXPECT_EQ((std::vector<unsigned char>{kRun, kCompile}), ids);
    EXPECT_EQ(GLOBAL_VAL.m_pCurtMacro->file_path(), compiledPath);
    ASSERT_EQ(1, boxes.size());
    // Messages that already name their line keep their text, while the others get a prefix: {3,
    // "unexpected symbol near '='"} becomes "第3行：unexpected symbol near '='". Seven diagnostics
    // give five shown and a count of 7.
    const QStringList lines = boxes[0].split(QLatin1Char('\n'));
    // The first five in the engine's order, each line number once, then the count.
    EXPECT_EQ((QStringList{QStringLiteral("脚本“broken”有错误，不能运行："),
                           QStringLiteral("错误：第1行：名称x没有定义。错误码=1889"),
                           QStringLiteral("第3行：unexpected symbol near '='"),
                           QStringLiteral("错误：第0行：无法计算取值。错误码=0:1650"),
                           QStringLiteral("第4行：d"), QStringLiteral("第5行：e"), QStringLiteral("……共7条")}),
              lines);

    // Refused again: said again, as every refused run is.
    mini->OnRun();
    EXPECT_EQ(2, boxes.size());
}

TEST_F(RunRefusalTest, RunsThatGoOrScriptsThatCompileShowNoBox) {
    runResult = 0;
    mini->OnRun();
    EXPECT_EQ((std::vector<unsigned char>{kRun}), ids);

    // Refused for another reason: the script compiles, nothing to show.
    mini->OnSignalStatusUpdate(GLOBAL_VAL.m_pCurtMacro->macro_id(), 0, RVClient::RUNNING_STATUS_STOPPED);
    ids.clear();
    runResult = kRunFailed;
    mini->OnRun();
    EXPECT_EQ((std::vector<unsigned char>{kRun, kCompile}), ids);
    // The compile passed, so a refused run on its own raises no box.
    EXPECT_TRUE(boxes.isEmpty());
}

}  // namespace
