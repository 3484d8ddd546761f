// The editor with the real engine on the Xvfb of XvfbEndToEndTest: a script
// rewritten by another program while the editor shows it unedited is shown
// anew, and a run types the new text, not the old one, also when the new
// file keeps the old one's size and time; edits are not saved
// over another change, nor a deleted file written again, by default.

#include "CmdWidget.h"
#include "EditorProcess.h"
#include "EditorSession.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MainWindow.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"
#include "TargetWindow.h"
#include "ui_MainWindow.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

void WriteScript(const QString& path, const std::string& name, const std::string& script) {
    const std::string xml = "<RVScript SyntaxVersion=\"3\">\n<General><MacroID>" + name +
                            "-0000-4000-8000-000000000000</MacroID><MacroName>" + name +
                            "</MacroName></General>\n<Repeat><Number>1</Number><Type>0</Type></Repeat>\n"
                            "<Script><![CDATA[" +
                            script + "]]></Script>\n</RVScript>\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(static_cast<qint64>(xml.size()), file.write(xml.data(), static_cast<qint64>(xml.size())));
}

TEST(OutsideChangeEndToEndTest, OutsideChangesAreShownRunOrKept) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    const QString folder =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).first() + QStringLiteral("/Ravlin/Script/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("outside.RVS");
    WriteScript(path, "outside", "SayString \"old\"\n");

    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    ASSERT_TRUE(client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-e2e", RVClient::PRODUCT_ID_RAVLIN));
    Common::CServerMgr::SServerData record;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));
    SEditorWindows windows = OpenEditor();
    MainWindow* editor = windows.pMainWnd;
    emit editor->signalActive();
    QTableWidget* list = editor->ui->tableWidgetScript;
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 1)->text() == QStringLiteral("outside"))
            list->selectRow(row);
    ASSERT_EQ("outside", GLOBAL_VAL.m_pCurtMacro->macro_name());
    auto firstLine = [editor] {
        auto* cmd = qobject_cast<CCmdWidget*>(editor->ui->tableWidgetCmdList->cellWidget(0, 0));
        return cmd ? cmd->GenerateCmd() : QString();
    };
    ASSERT_EQ(QStringLiteral("SayString \"old\""), firstLine());

    // Another program saves the script the way editors do: a new file put
    // in the old one's place.
    WriteScript(path + QStringLiteral(".new"), "outside", "SayString \"new\"\n");
    ASSERT_EQ(0, std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()));
    EXPECT_TRUE(Pump([&] { return firstLine() == QStringLiteral("SayString \"new\""); }, 20000)) << firstLine().toStdString();
    EXPECT_TRUE(editor->statusBar()->currentMessage().contains(QStringLiteral("已载入新的内容")))
        << editor->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(2, editor->ui->tableWidgetCmdList->rowCount());

    CTargetWindow reader;
    editor->ui->actionRun->trigger();
    EXPECT_TRUE(Pump([&] { return reader.m_strTyped.size() >= 3; }, 20000, &reader)) << reader.m_strTyped;
    EXPECT_TRUE(Pump([] { return GLOBAL_VAL.m_pCurtMacro->m_eRunningStatus == RVClient::RUNNING_STATUS_STOPPED; },
                     20000, &reader));
    // Anything typed after the text would show here.
    Pump([] { return false; }, 300, &reader);
    EXPECT_EQ("new", reader.m_strTyped);

    // New bytes of the same size under the old time (a rewrite, then touch
    // -r from a copy): the run types them, not the text the engine read
    // under that time.
    struct stat before {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &before));
    WriteScript(path, "outside", "SayString \"wen\"\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0));
    EXPECT_TRUE(Pump([&] { return firstLine() == QStringLiteral("SayString \"wen\""); }, 20000))
        << firstLine().toStdString();
    reader.Clear();
    editor->ui->actionRun->trigger();
    EXPECT_TRUE(Pump([&] { return reader.m_strTyped.size() >= 3; }, 20000, &reader)) << reader.m_strTyped;
    EXPECT_TRUE(Pump([] { return GLOBAL_VAL.m_pCurtMacro->m_eRunningStatus == RVClient::RUNNING_STATUS_STOPPED; },
                     20000, &reader));
    Pump([] { return false; }, 300, &reader);
    EXPECT_EQ("wen", reader.m_strTyped);

    // Edited, then changed outside: Ctrl+S asks, and the box's default keeps
    // the file and the edit.
    std::vector<SPrompt> asked;
    CPromptBox::SetHook([&asked](const SPrompt& prompt) {
        asked.push_back(prompt);
        return SPromptAnswer{prompt.eDefault, QString()};
    });
    editor->ui->tableWidgetCmdList->setCurrentCell(-1, -1);
    editor->ui->widgetCmdPane->findChild<CCmdDelayWidget*>()->GetInsertButton()->click();
    editor->OnUpdateCmdUI();
    WriteScript(path + QStringLiteral(".new"), "outside", "SayString \"third\"\n");
    ASSERT_EQ(0, std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()));
    auto note = [editor] { return editor->statusBar()->currentMessage(); };
    EXPECT_TRUE(Pump([&] { return note().contains(QStringLiteral("询问是否覆盖")); }, 20000)) << note().toStdString();
    editor->ui->actionSave->trigger();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(SPrompt::KIND_QUESTION, asked[0].eKind);
    EXPECT_EQ(QMessageBox::No, asked[0].eDefault);
    VelmarLua::CMacroText stored;
    ASSERT_EQ(1, stored.ReadFile(QFile::encodeName(path).toStdString()));
    EXPECT_EQ("SayString \"third\"\n", stored.m_strScript);
    EXPECT_EQ(3, editor->ui->tableWidgetCmdList->rowCount());

    // Deleted: a run asks, and the default writes nothing and types nothing.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(Pump([&] { return note().contains(QStringLiteral("已被删除")); }, 20000)) << note().toStdString();
    asked.clear();
    editor->ui->actionRun->trigger();
    Pump([] { return false; }, 500, &reader);
    CPromptBox::SetHook(nullptr);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].strText.contains(QStringLiteral("已被删除"))) << asked[0].strText.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ("wen", reader.m_strTyped);

    CloseEditor(windows);
    client.StopServer();
    EXPECT_EQ(1, CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10)));
    if (!Common::CServerMgr::CheckServer(1))
        boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(1).c_str());
    QFile::remove(path);
}

}  // namespace
