// With the real engine: a hand-written script that does not compile is run
// from the mini window; the engine refuses the run and the editor shows the
// compiler's lines in a box (answered through the prompt seam).

#include "EditorProcess.h"
#include "EditorSession.h"
#include "EditorTestMain.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

TEST(CompileErrorEndToEndTest, RefusedRunShowsTheCompilersLines) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    const QString library = EditorTestHome() + QStringLiteral("/Documents/Ravlin/Script/");
    QDir().mkpath(library);
    // A script with a wrong line, and one whose Lua the loader refuses as a
    // whole, which has no line of its own.
    std::string loops;
    for (int i = 0; i < 8200; ++i)
        loops += "For i = 1 To 2\nNext\n";
    struct SCase {
        const char* pszName;
        std::string strScript;
        QString strLine;
    } const cases[] = {
        {"broken", "Delay 5\nCall Foo()\n", QStringLiteral("第2行")},
        {"loops", loops,
         QStringLiteral("错误：第0行：脚本太大或太复杂，无法编译：too many local variables (limit is 32767)。错误码=1662")},
    };
    for (const SCase& c : cases) {
        VelmarLua::CMacroText text;
        text.GenerateMacroID();
        text.m_strScript = c.strScript;
        ASSERT_EQ(1, text.WriteFile(QFile::encodeName(library + QString::fromUtf8(c.pszName) + QStringLiteral(".RVS"))
                                        .toStdString()));
    }

    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    ASSERT_TRUE(client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-compile-e2e", RVClient::PRODUCT_ID_RAVLIN));
    Common::CServerMgr::SServerData record;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));

    SEditorWindows windows = OpenEditor();
    CMyScriptList* mini = windows.pMiniWnd;
    emit mini->signalActive();
    ASSERT_EQ(2, mini->ui.tableWidget->rowCount());
    for (const SCase& c : cases) {
        const QString name = QString::fromUtf8(c.pszName);
        int row = 0;
        while (row < 2 && mini->ui.tableWidget->item(row, 1)->text() != name)
            ++row;
        ASSERT_LT(row, 2) << c.pszName;
        mini->ui.tableWidget->selectRow(row);
        ASSERT_NE(nullptr, GLOBAL_VAL.m_pCurtMacro);
        GLOBAL_SET.m_uCycleType = GLOBAL_VAL.m_pCurtMacro->repeat_type();
        GLOBAL_SET.m_uCycleValue = GLOBAL_VAL.m_pCurtMacro->repeat_time();

        QStringList boxes;
        CPromptBox::SetHook([&boxes](const SPrompt& prompt) {
            boxes << prompt.strText;
            return SPromptAnswer{QMessageBox::Ok, QString()};
        });
        mini->OnRun();
        CPromptBox::SetHook(nullptr);
        ASSERT_EQ(1, boxes.size()) << c.pszName;
        // The box lists the compiler's lines.
        const QStringList lines = boxes[0].split(QLatin1Char('\n'));
        ASSERT_EQ(2, lines.size()) << boxes[0].toStdString();
        EXPECT_EQ(QStringLiteral("脚本“%1”有错误，不能运行：").arg(name), lines[0]);
        EXPECT_TRUE(lines[1].contains(c.strLine)) << boxes[0].toStdString();
        EXPECT_EQ(RVClient::RUNNING_STATUS_STOPPED, GLOBAL_VAL.m_pCurtMacro->m_eRunningStatus);
    }

    CloseEditor(windows);
    client.StopServer();
    EXPECT_EQ(1, CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10)));
    // The engine removes its record when it ends; one left by a failed run goes here.
    if (!Common::CServerMgr::CheckServer(1))
        boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(1).c_str());
}

}  // namespace

int main(int argc, char** argv) { RunEditorTests(argc, argv, "ce2e", TEST_DISPLAY_OFFSCREEN); }
