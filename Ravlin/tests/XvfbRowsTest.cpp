// The editor with the real engine on an Xvfb of the test's own, each test in
// a process of its own: rows of the backslash key typed, lines whose
// backslashes the run would read as escapes, Undo after the alter dialog,
// and the run mark when the engine is seen gone.

#include "CmdWidget.h"
#include "EditorProcess.h"
#include "EditorSession.h"
#include "EditorTestMain.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "QueueBell.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"
#include "TargetWindow.h"
#include "ui_MainWindow.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <signal.h>

#include <memory>
#include <vector>

namespace {

// Returns the first child of that type anywhere under the command pane, or nullptr if there is
// none, so each test assumes the pane holds one editor of each kind it asks for.
template <typename TCmd>
TCmd* PaneCmd(MainWindow* editor) {
    return editor->ui->widgetCmdPane->findChild<TCmd*>();
}

// qobject_cast yields nullptr when the row has no widget in column 0 or when that widget is not a
// CCmdWidget.
CCmdWidget* Row(MainWindow* editor, int row) {
    return qobject_cast<CCmdWidget*>(editor->ui->tableWidgetCmdList->cellWidget(row, 0));
}

// The editor and its engine, started and ended by each test.
class XvfbRowsTest : public ::testing::Test {
protected:
    // Slot 1 is the one this test starts, reads and cleans up, so a running engine there would be
    // shared with the user and then stopped by TearDown; the test skips instead. The record read
    // after the start gives the process id and message name that TearDown and the last test need.
    void SetUp() override {
        if (Common::CServerMgr::CheckServer(1))
            GTEST_SKIP() << "an engine of this user is already running";
        ASSERT_TRUE(m_client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-rows", RVClient::PRODUCT_ID_RAVLIN));
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, m_record));
        m_windows = OpenEditor();
        m_editor = m_windows.pMainWnd;
        m_mini = m_windows.pMiniWnd;
        ASSERT_TRUE(m_editor->isVisible());
        // Each status the engine reports is appended in order for RunToEnd to check; m_mini is the
        // context object, so the connection ends when that window goes.
        QObject::connect(m_mini, &CRavlinFrame::signalStatusUpdate, m_mini,
                         [this](std::String, DWORD, RUNNING_STATUS status) { m_statuses.push_back(status); });
    }

    // The prompt hook is cleared first because test hooks capture locals that are gone by now. A
    // test skipped before m_editor was set stops here; otherwise the engine is stopped and reaped
    // within ten seconds, and the segment is removed only if no engine holds slot 1 any more.
    void TearDown() override {
        CPromptBox::SetHook(nullptr);
        if (!m_editor)
            return;
        CloseEditor(m_windows);
        m_client.StopServer();
        CEditorProcess::Reap(static_cast<pid_t>(m_record.process_id), std::chrono::seconds(10));
        if (!Common::CServerMgr::CheckServer(1))
            boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(1).c_str());
    }

    // Inserts the pane's editor of this kind at the table's end.
    void Insert(CCmdWidget* pane) {
        // With no current cell, the insert has no selected row to go next to.
        m_editor->ui->tableWidgetCmdList->setCurrentCell(-1, -1);
        pane->GetInsertButton()->click();
    }

    // Saves the table as a new script of this name; its file's text.
    std::string SaveAs(const char* name) {
        // The hook answers the name prompt that Save raises with Ok and the given name, and it is
        // cleared at once so later prompts do not get that answer.
        m_editor->OnUpdateCmdUI();
        CPromptBox::SetHook([name](const SPrompt&) { return SPromptAnswer{QMessageBox::Ok, QString::fromUtf8(name)}; });
        m_editor->ui->actionSave->trigger();
        CPromptBox::SetHook(nullptr);
        return FileText();
    }

    // Reads the current script's file from disk again; any result other than 1 gives "?", which
    // matches no expected script.
    std::string FileText() const {
        VelmarLua::CMacroText saved;
        return saved.ReadFile(GLOBAL_VAL.m_pCurtMacro->file_path()) == 1 ? saved.m_strScript : std::string("?");
    }

    // Runs the current script from the run action; true once it has stopped
    // again after running.
    bool RunToEnd(CTargetWindow& target) {
        // Clearing first means only this run's statuses count; at least two are needed so a lone
        // STOPPED, seen before the run began, does not end the wait early. The wait gives up after
        // 30 seconds.
        m_statuses.clear();
        m_editor->ui->actionRun->trigger();
        return Pump([this] { return m_statuses.size() >= 2 && m_statuses.back() == RVClient::RUNNING_STATUS_STOPPED; },
                    30000, &target);
    }

    RVClient::CRVRunHelper& m_client = RVClient::CRVRunHelper::GetInstance();
    // Filled by GetSrvData in SetUp; its process id and message name are used when ending or
    // killing the engine.
    Common::CServerMgr::SServerData m_record{};
    SEditorWindows m_windows;
    MainWindow* m_editor = nullptr;
    CMyScriptList* m_mini = nullptr;
    std::vector<int> m_statuses;
};

// In the saved file each backslash inside the quotes is doubled. When run, the plain key types a
// backslash and Shift with it types a bar, so the target should get exactly those two characters;
// any prompt at all fails the test and its text becomes the failure message.
TEST_F(XvfbRowsTest, BackslashKeyRowsPressTheBackslashKey) {
    PaneCmd<CCmdKeyPressWidget>(m_editor)->m_pKey->setKeySequence(QKeySequence(Qt::Key_Backslash));
    Insert(PaneCmd<CCmdKeyPressWidget>(m_editor));
    PaneCmd<CCmdKeyGroupWidget>(m_editor)->m_pKey->setKeySequence(QKeySequence(Qt::SHIFT | Qt::Key_Backslash));
    Insert(PaneCmd<CCmdKeyGroupWidget>(m_editor));
    EXPECT_EQ("KeyPress \"\\\\\", 1\nKeyGroup \"Shift+\\\\\"\n", SaveAs("keys"));

    std::vector<QString> boxes;
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        boxes.push_back(prompt.strText);
        return SPromptAnswer{QMessageBox::Ok, QString()};
    });
    CTargetWindow target;
    // A condition that is never true makes Pump just run events for 200 ms so the target window
    // can settle before the run.
    Pump([] { return false; }, 200, &target);
    ASSERT_TRUE(RunToEnd(target)) << (boxes.empty() ? std::string() : boxes[0].toStdString());
    Pump([&] { return target.m_strTyped.size() >= 2; }, 5000, &target);
    EXPECT_EQ("\\|", target.m_strTyped);
    EXPECT_TRUE(boxes.empty());
}

// Lines written outside the editor with single backslashes: marked, asked
// about before the first run (Cancel runs nothing and changes nothing), and
// once doubled typed as the rows show them; not asked again.
TEST_F(XvfbRowsTest, SingleBackslashLinesAreAskedAboutAndTypedAsShown) {
    // The editor saves a one-row script so a file exists, and its text is then replaced as if
    // written elsewhere. signalActive makes the editor read the file again; the table has one row
    // more than the script's three lines, just as two commands give three rows in the Undo test.
    PaneCmd<CCmdSayStringWidget>(m_editor)->m_pText->setText(QStringLiteral("x"));
    Insert(PaneCmd<CCmdSayStringWidget>(m_editor));
    SaveAs("paths");
    auto* script = dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    ASSERT_NE(nullptr, script);
    const std::string outside = "SayString \"C:\\temp\\new\"\nDelay 1\nSayString \"p\\q\"\n";
    script->m_strScript = outside;
    ASSERT_TRUE(CMacroMgr::SaveMacro(script));
    emit m_editor->signalActive();
    Pump([] { return false; }, 100);
    ASSERT_EQ(4, m_editor->ui->tableWidgetCmdList->rowCount());
    EXPECT_TRUE(Row(m_editor, 0)->IsMarkedLoneBackslash());
    EXPECT_FALSE(Row(m_editor, 1)->IsMarkedLoneBackslash());
    EXPECT_TRUE(Row(m_editor, 2)->IsMarkedLoneBackslash());
    EXPECT_EQ(QStringLiteral("C:\\temp\\new"), qobject_cast<CCmdSayStringWidget*>(Row(m_editor, 0))->m_pText->text());

    std::vector<QString> asked;
    // The hook reads answer when it is called, so setting answer later changes what the next
    // prompt gets.
    int answer = QMessageBox::Cancel;
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        asked.push_back(prompt.strText);
        return SPromptAnswer{answer, QString()};
    });
    CTargetWindow target;
    Pump([] { return false; }, 200, &target);
    m_editor->ui->actionRun->trigger();
    Pump([] { return false; }, 300, &target);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].contains(QStringLiteral("第1行：SayString \"C:\\temp\\new\""))) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("第3行：SayString \"p\\q\""))) << asked[0].toStdString();
    EXPECT_TRUE(m_statuses.empty());
    EXPECT_EQ(outside, FileText());

    // Answering Yes asks a second time, rewrites the file with doubled backslashes and runs it.
    // "C:\temp\new" is 11 characters and "p\q" is 3, so the typed text is 14 characters long, and
    // both marks are gone.
    answer = QMessageBox::Yes;
    ASSERT_TRUE(RunToEnd(target));
    EXPECT_EQ(2u, asked.size());
    EXPECT_EQ("SayString \"C:\\\\temp\\\\new\"\nDelay 1\nSayString \"p\\\\q\"\n", FileText());
    Pump([&] { return target.m_strTyped.size() >= 14; }, 5000, &target);
    EXPECT_EQ("C:\\temp\\newp\\q", target.m_strTyped);
    EXPECT_FALSE(Row(m_editor, 0)->IsMarkedLoneBackslash());
    EXPECT_FALSE(Row(m_editor, 2)->IsMarkedLoneBackslash());

    // A third run raises no new prompt, because the file now has no lone backslashes.
    target.m_strTyped.clear();
    ASSERT_TRUE(RunToEnd(target));
    Pump([&] { return target.m_strTyped.size() >= 14; }, 5000, &target);
    EXPECT_EQ(2u, asked.size());
    EXPECT_EQ("C:\\temp\\newp\\q", target.m_strTyped);
}

TEST_F(XvfbRowsTest, UndoAfterTheAlterDialogPutsTheRowBack) {
    PaneCmd<CCmdKeyPressWidget>(m_editor)->m_pKey->setKeySequence(QKeySequence(Qt::Key_W));
    Insert(PaneCmd<CCmdKeyPressWidget>(m_editor));
    PaneCmd<CCmdKeyPressWidget>(m_editor)->m_pKey->setKeySequence(QKeySequence(Qt::Key_Q));
    Insert(PaneCmd<CCmdKeyPressWidget>(m_editor));
    const std::string before = SaveAs("alter");
    ASSERT_EQ("KeyPress \"W\", 1\nKeyPress \"Q\", 1\n", before);

    QTableWidget* table = m_editor->ui->tableWidgetCmdList;
    table->setCurrentCell(0, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Running events for 50 ms lets the selection of row 0 take effect before Alter acts on it.
    Pump([] { return false; }, 50);
    // When the alter dialog is a key-press editor, the hook changes its key before accepting, so
    // the altered row has to differ from "W".
    CPromptBox::SetHook([](const SPrompt& prompt) {
        if (auto* dialog = qobject_cast<CCmdKeyPressWidget*>(prompt.pDialog))
            dialog->m_pKey->setKeySequence(QKeySequence(Qt::Key_AltGr));
        return SPromptAnswer{QDialog::Accepted, QString()};
    });
    m_editor->ui->actionAlter->trigger();
    CPromptBox::SetHook(nullptr);
    const QString altered = Row(m_editor, 0)->GenerateCmd();
    EXPECT_NE(QStringLiteral("KeyPress \"W\", 1"), altered);
    m_editor->OnUpdateCmdUI();
    m_editor->ui->actionSave->trigger();
    const std::string after = FileText();
    EXPECT_NE(before, after);

    ASSERT_TRUE(m_editor->ui->actionUndo->isEnabled());
    m_editor->ui->actionUndo->trigger();
    // Two commands give three rows. Undo restores row 0 while row 1 stays the same, and Redo
    // brings back the altered text.
    ASSERT_EQ(3, table->rowCount());
    EXPECT_EQ(QStringLiteral("KeyPress \"W\", 1"), Row(m_editor, 0)->GenerateCmd());
    EXPECT_EQ(QStringLiteral("KeyPress \"Q\", 1"), Row(m_editor, 1)->GenerateCmd());
    ASSERT_TRUE(m_editor->ui->actionRedo->isEnabled());
    m_editor->ui->actionRedo->trigger();
    ASSERT_EQ(3, table->rowCount());
    EXPECT_EQ(altered, Row(m_editor, 0)->GenerateCmd());
    EXPECT_EQ(QStringLiteral("KeyPress \"Q\", 1"), Row(m_editor, 1)->GenerateCmd());
    // Back to the first text once more: the saved file has the change.
    m_editor->ui->actionUndo->trigger();
    m_editor->OnUpdateCmdUI();
    m_editor->ui->actionSave->trigger();
    EXPECT_EQ(before, FileText());
}

// Whether a status mark shows in column 0 of the row: any visible label with
// a picture there, whichever the table holds as the cell's widget.
bool MarkShown(QTableWidget* list, int row) {
    // The test finds the cell's rectangle in viewport coordinates and checks it against each
    // label's geometry.
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    for (QLabel* label : list->viewport()->findChildren<QLabel*>())
        if (label->isVisible() && !label->pixmap(Qt::ReturnByValue).isNull() && label->geometry().intersects(cell))
            return true;
    return false;
}

// A 60-second delay keeps the script running long enough for the engine to be killed during the
// run.
TEST_F(XvfbRowsTest, RunMarkGoesWhenTheEngineIsSeenGone) {
    PaneCmd<CCmdDelayWidget>(m_editor)->m_pMilliseconds->setValue(60000);
    Insert(PaneCmd<CCmdDelayWidget>(m_editor));
    SaveAs("long");
    QTableWidget* list = m_editor->ui->tableWidgetScript;
    const int row = m_editor->GetIndexByMacroID(GLOBAL_VAL.m_pCurtMacro->macro_id());
    ASSERT_NE(-1, row);
    m_editor->ui->actionRun->trigger();
    ASSERT_TRUE(Pump([&] { return MarkShown(list, row); }, 20000));

    // The box runs its own loop: look at the list while it is up, then close it.
    int looks = 0;
    bool markWhileUp = false;
    bool boxSeen = false;
    QTimer watch;
    // The timer fires every 30 ms inside the box's own loop. It only counts while a modal box with
    // the expected text is active, and it accepts the box on the tenth look, which is about 300 ms
    // after the box first appears.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->text().contains(QStringLiteral("脚本执行引擎已停止运行。")))
            return;
        boxSeen = true;
        markWhileUp = markWhileUp || MarkShown(list, row);
        if (++looks == 10)
            box->accept();
    });
    watch.start(30);
    // SIGKILL gives the engine no chance to stop cleanly, so the editor has to find out that it is
    // gone.
    ASSERT_EQ(0, kill(static_cast<pid_t>(m_record.process_id), SIGKILL));
    EXPECT_TRUE(Pump([&] { return looks >= 10; }, 20000));
    watch.stop();
    EXPECT_TRUE(boxSeen);
    EXPECT_FALSE(markWhileUp);
    EXPECT_FALSE(MarkShown(list, row));

    // What the killed engine left goes with the next engine; here by hand.
    EXPECT_NE(-1, CEditorProcess::Reap(static_cast<pid_t>(m_record.process_id), std::chrono::seconds(10)));
    // These are POSIX shared-memory names, which Linux exposes under /dev/shm; the slot segment,
    // its lock, the message name and the bell name derived from it are all removed.
    for (const std::string& name :
         {Common::CServerMgr::GetSegmentName(1), Common::CServerMgr::GetLockName(1), std::string(m_record.msg_name),
          Common::CQueueBell::NameOf(m_record.msg_name)})
        unlink(("/dev/shm/" + name).c_str());
}

}  // namespace

// main returns 0 by falling off its end unless RunEditorTests ends the process itself.
int main(int argc, char** argv) { RunEditorTests(argc, argv, "rows", TEST_DISPLAY_XVFB); }
