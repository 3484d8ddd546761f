// The editor window and the mini window with their command table, command
// editors, undo and redo, saving and the run toggle; the engine is played by
// the client's request hook and modal boxes are answered through the seam.

#include "CmdWidget.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "TestMain.h"
#include "ui_MainWindow.h"

#include "DOVivoze.pb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QLineEdit>

#include <memory>

namespace {

// One engine request seen by the hook: its message number, and the request's macro_id field, or an
// empty string when the message has no such field.
struct SRequest {
    unsigned char nMsgID;
    std::string strMacroID;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with no scripts on disk, so the list holds only what Open writes.
        QDir(TestHome() + QStringLiteral("/Documents")).removeRecursively();
        requests.clear();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message& request, google::protobuf::Message*) {
                std::string macroID;
                if (const auto* field = request.GetDescriptor()->FindFieldByName("macro_id"))
                    macroID = request.GetReflection()->GetString(request, field);
                requests.push_back({id, macroID});
                return 0;
            });
        GLOBAL_SET.Update(true);
    }
    void TearDown() override {
        // The prompt hook, the delete listener and the global window pointers are cleared before
        // the windows are destroyed, so none of them is left pointing at a deleted window.
        CPromptBox::SetHook(nullptr);
        MACRO_MGR.SetDeleteListener(nullptr);
        GLOBAL_VAL.m_pMainWnd = nullptr;
        GLOBAL_VAL.m_pMiniWnd = nullptr;
        mini.reset();
        main.reset();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(nullptr);
    }

    // When script is given, it is written as job.RVS with a new macro ID before the manager loads.
    // When bSelect is false the job row is not selected, so the scratch script stays current.
    void Open(const char* script = nullptr, bool bSelect = true) {
        if (script) {
            QDir().mkpath(TestHome() + QStringLiteral("/Documents/Ravlin/Script"));
            VelmarLua::CMacroText macro;
            macro.GenerateMacroID();
            macro.m_strScript = script;
            macro.WriteFile(QFile::encodeName(TestHome() + QStringLiteral("/Documents/Ravlin/Script/job.RVS"))
                                .toStdString());
        }
        MACRO_MGR.Load();
        main = std::make_unique<MainWindow>(nullptr);
        mini = std::make_unique<CMyScriptList>(nullptr);
        GLOBAL_VAL.m_pMainWnd = main.get();
        GLOBAL_VAL.m_pMiniWnd = mini.get();
        MainWindow* m = main.get();
        CMyScriptList* n = mini.get();
        // On each macro deletion the manager tells both windows, so that neither window keeps a
        // pointer to that macro.
        MACRO_MGR.SetDeleteListener([m, n](VelmarLua::CMacro* p) {
            n->ForgetMacro(p);
            m->ForgetMacro(p);
        });
        emit main->signalActive();
        if (script && bSelect)
            main->ui->tableWidgetScript->selectRow(0);
    }

    QTableWidget* Table() { return main->ui->tableWidgetCmdList; }

    // The last row of the command table is the end row, which holds no command, and the condition
    // r + 1 < rowCount skips it. An empty table therefore gives an empty string.
    std::string Lines() {
        std::vector<CCmdWidget*> cmds;
        for (int r = 0; r + 1 < Table()->rowCount(); ++r)
            cmds.push_back(main->CmdAt(r));
        return CCmdWidget::GenerateScript(cmds);
    }

    std::vector<SRequest> requests;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<CMyScriptList> mini;
};

// Saves pictures of both windows under RAVLIN_SCREENSHOT_DIR; only the saving itself is checked.
TEST_F(WindowTest, Screenshots) {
    Open("KeyPress \"A\", 2\nFor i = 1 To 3\nDelay 500\nNext\nSayString \"hi\"\n");
    main->ui->tableWidgetScript->selectRow(0);
    QApplication::processEvents();
    const QString dir = QString::fromLocal8Bit(RAVLIN_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(main->grab().save(dir + QStringLiteral("/editor.png")));
    emit mini->signalActive();
    QApplication::processEvents();
    EXPECT_TRUE(mini->grab().save(dir + QStringLiteral("/mini.png")));
}

// Matches the command editors in the pane by their meta-object class name. Returns the first
// match's insert button, or null when no editor has that class.
QPushButton* InsertButton(MainWindow* w, const char* className) {
    for (CCmdWidget* cmd : w->ui->widgetCmdPane->findChildren<CCmdWidget*>())
        if (QString::fromLatin1(cmd->metaObject()->className()) == QLatin1String(className))
            return cmd->GetInsertButton();
    return nullptr;
}

// Only the first listed row becomes the current cell, and this happens before any row is added.
// Every listed row is then added as a whole-row selection.
void SelectRows(QTableWidget* table, std::initializer_list<int> rows) {
    table->clearSelection();
    bool first = true;
    for (int row : rows) {
        if (first)
            table->setCurrentCell(row, 0);
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        first = false;
    }
}

TEST_F(WindowTest, EmptyTableHasOnlyTheEndRowWhichCannotBeEdited) {
    Open();
    EXPECT_EQ(1, Table()->rowCount());
    SelectRows(Table(), {0});
    EXPECT_FALSE(main->ui->actionAlter->isEnabled());
    EXPECT_FALSE(main->ui->actionUp->isEnabled());
    EXPECT_FALSE(main->ui->actionCDel->isEnabled());
    EXPECT_EQ(QStringLiteral("Ravlin-无标题"), main->windowTitle());
    EXPECT_EQ(std::string(), Lines());
}

TEST_F(WindowTest, InsertPlacesLinesAndALoopIsOneUndoGroup) {
    Open();
    auto* delay = main->ui->widgetCmdPane->findChild<CCmdDelayWidget*>();
    delay->m_pMilliseconds->setValue(3000);
    // Leaving no current row makes the insert go after the last line.
    Table()->setCurrentCell(-1, -1);
    InsertButton(main.get(), "CCmdDelayWidget")->click();
    Table()->setCurrentCell(-1, -1);
    InsertButton(main.get(), "CCmdSayStringWidget")->click();
    // The delay comes from the spin box set above. The say string is empty because its editor was
    // left blank.
    EXPECT_EQ("Delay 3000\nSayString \"\"\n", Lines());
    // Before the current row, which keeps its line.
    Table()->setCurrentCell(1, 0);
    // Row 1 is the SayString line. The loop goes before it as two rows, so SayString moves to row
    // 3 and the table has five rows, counting the end row.
    InsertButton(main.get(), "CCmdLoopWidget")->click();
    EXPECT_EQ("Delay 3000\nFor i = 1 To 10\nNext\nSayString \"\"\n", Lines());
    EXPECT_EQ(3, Table()->currentRow());
    EXPECT_EQ(5, Table()->rowCount());

    // One undo removes both loop lines, because the loop is a single undo group.
    main->ui->actionUndo->trigger();
    EXPECT_EQ("Delay 3000\nSayString \"\"\n", Lines());
    main->ui->actionRedo->trigger();
    EXPECT_EQ("Delay 3000\nFor i = 1 To 10\nNext\nSayString \"\"\n", Lines());
    // Three undos take back the loop, the SayString and the Delay. After that nothing is left to
    // undo, and only redo stays enabled.
    main->ui->actionUndo->trigger();
    main->ui->actionUndo->trigger();
    main->ui->actionUndo->trigger();
    EXPECT_EQ(std::string(), Lines());
    EXPECT_FALSE(main->ui->actionUndo->isEnabled());
    EXPECT_TRUE(main->ui->actionRedo->isEnabled());
}

TEST_F(WindowTest, DeletingOneLoopLineDeletesItsPartnerAndUndoRestoresBoth) {
    Open("Delay 1\nFor i = 1 To 2\nDelay 2\nNext\nDelay 3\n");
    // Row 3 is the Next line. Deleting it also deletes the For at row 1, and row 2, the Delay 3
    // line, becomes current.
    SelectRows(Table(), {3});
    main->ui->actionCDel->trigger();
    EXPECT_EQ("Delay 1\nDelay 2\nDelay 3\n", Lines());
    EXPECT_EQ(2, Table()->currentRow());
    main->ui->actionUndo->trigger();
    EXPECT_EQ("Delay 1\nFor i = 1 To 2\nDelay 2\nNext\nDelay 3\n", Lines());
}

TEST_F(WindowTest, MovesKeepLoopsAndEdgesAndUndoSwapsBack) {
    Open("Delay 1\nDelay 2\nFor i = 1 To 2\nNext\nDelay 3\n");
    // The selection starts at the first row, so moving it up changes nothing.
    SelectRows(Table(), {0, 1});
    main->ui->actionUp->trigger();
    EXPECT_EQ("Delay 1\nDelay 2\nFor i = 1 To 2\nNext\nDelay 3\n", Lines());
    // An empty loop: "Next" does not pass its own "For".
    SelectRows(Table(), {3});
    main->ui->actionUp->trigger();
    EXPECT_EQ("Delay 1\nDelay 2\nFor i = 1 To 2\nNext\nDelay 3\n", Lines());
    // Row 4 is the last line, and it does not pass the end row below it.
    SelectRows(Table(), {4});
    main->ui->actionDown->trigger();
    EXPECT_EQ("Delay 1\nDelay 2\nFor i = 1 To 2\nNext\nDelay 3\n", Lines());
    // A block of two moves up over one line.
    SelectRows(Table(), {1, 2});
    main->ui->actionUp->trigger();
    EXPECT_EQ("Delay 2\nFor i = 1 To 2\nDelay 1\nNext\nDelay 3\n", Lines());
    // Row 4 is now Delay 3. Moving it up over the Next takes it into the loop, and the selection
    // follows it to row 3.
    SelectRows(Table(), {4});
    main->ui->actionUp->trigger();
    EXPECT_EQ("Delay 2\nFor i = 1 To 2\nDelay 1\nDelay 3\nNext\n", Lines());
    EXPECT_TRUE(Table()->item(3, 0)->isSelected());
    // Undo swaps the lines back, and the selection goes back to row 4 with them.
    main->ui->actionUndo->trigger();
    EXPECT_EQ("Delay 2\nFor i = 1 To 2\nDelay 1\nNext\nDelay 3\n", Lines());
    EXPECT_TRUE(Table()->item(4, 0)->isSelected());
    main->ui->actionRedo->trigger();
    EXPECT_EQ("Delay 2\nFor i = 1 To 2\nDelay 1\nDelay 3\nNext\n", Lines());
}

TEST_F(WindowTest, ModifiedMarkSaveAndAlterDialog) {
    Open("Delay 1\n");
    main->ui->tableWidgetScript->selectRow(0);
    // The current macro is the one selected in the list, and Open wrote its file as job.
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    ASSERT_EQ("job", job->macro_name());
    EXPECT_FALSE(main->ui->actionSave->isEnabled());
    SelectRows(Table(), {0});
    // The hook answers the alter dialog in place of a user: it sets 250 ms and accepts.
    CPromptBox::SetHook([](const SPrompt& prompt) {
        auto* dialog = qobject_cast<CCmdDelayWidget*>(prompt.pDialog);
        EXPECT_NE(nullptr, dialog);
        dialog->m_pMilliseconds->setValue(250);
        return SPromptAnswer{QDialog::Accepted, QString()};
    });
    main->ui->actionAlter->trigger();
    EXPECT_EQ("Delay 250\n", Lines());
    // The refresh puts the modified mark in column 2 and enables Save. Saving then clears the mark
    // and writes the altered line.
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), main->ui->tableWidgetScript->item(0, 2)->text());
    EXPECT_TRUE(main->ui->actionSave->isEnabled());
    main->ui->actionSave->trigger();
    EXPECT_EQ(QString(), main->ui->tableWidgetScript->item(0, 2)->text());
    VelmarLua::CMacroText reread;
    ASSERT_EQ(1, reread.ReadFile(job->file_path()));
    EXPECT_EQ("Delay 250\n", reread.m_strScript);
}

TEST_F(WindowTest, SavingTheScratchScriptAsksForAName) {
    Open();
    InsertButton(main.get(), "CCmdDelayWidget")->click();
    main->OnUpdateCmdUI();
    // The first save has its name box cancelled. The manager's first file-list entry stays empty,
    // so nothing was saved under a name.
    CPromptBox::SetHook([](const SPrompt& prompt) {
        EXPECT_EQ(SPrompt::KIND_INPUT, prompt.eKind);
        EXPECT_EQ(QStringLiteral("保存脚本"), prompt.strTitle);
        return SPromptAnswer{QMessageBox::Cancel, QString()};
    });
    main->ui->actionSave->trigger();
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].second->empty());
    CPromptBox::SetHook([](const SPrompt&) { return SPromptAnswer{QMessageBox::Ok, QStringLiteral("mine")}; });
    main->ui->actionSave->trigger();
    EXPECT_EQ("mine", GLOBAL_VAL.m_pCurtMacro->macro_name());
    EXPECT_EQ(QStringLiteral("mine"), main->ui->tableWidgetScript->item(0, 1)->text());
    EXPECT_EQ(QStringLiteral("Ravlin-mine"), main->windowTitle());
    VelmarLua::CMacroText reread;
    ASSERT_EQ(1, reread.ReadFile(GLOBAL_VAL.m_pCurtMacro->file_path()));
    // The line holds 1000 ms, the delay editor's value as left untouched by this test.
    EXPECT_EQ("Delay 1000\n", reread.m_strScript);
}

// Yes to the save question, then no name: nothing is lost and nothing switches.
TEST_F(WindowTest, CancelledNameKeepsTheScratchScriptAndItsEdits) {
    // The scratch script stays current with an unsaved Delay 1000 line. Selecting job then asks
    // whether to save. The answer is Yes, but the name box is cancelled, so the switch is called
    // off and the edit is kept.
    Open("Delay 1\n", false);
    InsertButton(main.get(), "CCmdDelayWidget")->click();
    main->OnUpdateCmdUI();
    CPromptBox::SetHook([](const SPrompt& prompt) {
        if (prompt.eKind == SPrompt::KIND_QUESTION)
            return SPromptAnswer{QMessageBox::Yes, QString()};
        return SPromptAnswer{QMessageBox::Cancel, QString()};
    });
    main->ui->tableWidgetScript->selectRow(0);
    EXPECT_EQ("无标题", GLOBAL_VAL.m_pCurtMacro->macro_name());
    EXPECT_EQ("Delay 1000\n", Lines());
}

TEST_F(WindowTest, DeletingScriptsDropsEveryUseOfThem) {
    Open("Delay 1\n");
    main->ui->tableWidgetScript->selectRow(0);
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    // Running job from the mini window makes it the mini window's run macro.
    mini->OnRun();
    ASSERT_EQ(job, mini->RunMacro());
    // Running: only a warning.
    job->m_eRunningStatus = RVClient::RUNNING_STATUS_RUNNING;
    std::vector<SPrompt::KIND> asked;
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        asked.push_back(prompt.eKind);
        return SPromptAnswer{QMessageBox::Ok, QString()};
    });
    main->ui->actionSDel->trigger();
    // While job is running, the delete asks its question and then only warns, and the row stays.
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION, SPrompt::KIND_WARNING}), asked);
    EXPECT_EQ(1, main->ui->tableWidgetScript->rowCount());
    job->m_eRunningStatus = RVClient::RUNNING_STATUS_STOPPED;
    // Once job is stopped, the delete empties both lists and clears the run macro. The editor
    // falls back to the empty scratch script.
    main->ui->actionSDel->trigger();
    EXPECT_EQ(0, main->ui->tableWidgetScript->rowCount());
    EXPECT_EQ(0, mini->ui.tableWidget->rowCount());
    EXPECT_EQ(nullptr, mini->RunMacro());
    EXPECT_EQ("无标题", GLOBAL_VAL.m_pCurtMacro->macro_name());
    EXPECT_EQ(std::string(), Lines());
}

TEST_F(WindowTest, MiniWindowRunToggleStopAndRepeatSettings) {
    Open("Delay 1\n");
    mini->ui.tableWidget->selectRow(0);
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    ASSERT_EQ("job", job->macro_name());
    EXPECT_TRUE(mini->ui.actionRun->isEnabled());
    const time_t before = job->m_tLastWriteTime;

    requests.clear();
    // requests was cleared just above and holds one entry after the run, so this stop sent no
    // request.
    mini->OnStop();  // nothing run yet
    // The cycle settings equal the script's own, so the run writes nothing and the file's write
    // time stays.
    GLOBAL_SET.m_uCycleType = job->repeat_type();
    GLOBAL_SET.m_uCycleValue = job->repeat_time();
    mini->OnRun();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(3, requests[0].nMsgID);
    EXPECT_EQ(job->macro_id(), requests[0].strMacroID);
    EXPECT_EQ(before, job->m_tLastWriteTime);

    // Each status update drives the run toggle. The next run sends 7 while running and 12 while
    // paused, and the stop sends 6.
    mini->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_RUNNING);
    EXPECT_EQ(QStringLiteral("目前1个脚本正在运行"), mini->ui.labelStatus->text());
    mini->OnRun();
    mini->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_PAUSED);
    mini->OnRun();
    mini->OnStop();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(7, requests[1].nMsgID);
    EXPECT_EQ(12, requests[2].nMsgID);
    EXPECT_EQ(6, requests[3].nMsgID);
    mini->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    // Once job is stopped, the mini window holds no run macro and its label counts zero runs.
    EXPECT_EQ(nullptr, mini->RunMacro());
    EXPECT_EQ(QStringLiteral("目前0个脚本正在运行"), mini->ui.labelStatus->text());

    // Other settings: written into the script before the run.
    GLOBAL_SET.m_uCycleType = 1;
    GLOBAL_SET.m_uCycleValue = 33;
    mini->OnRun();
    VelmarLua::CMacroText reread;
    ASSERT_EQ(1, reread.ReadFile(job->file_path()));
    EXPECT_EQ(1u, reread.repeat_type());
    EXPECT_EQ(33u, reread.repeat_time());
}

TEST_F(WindowTest, RenameTakesEffectWithThePointerOverTheList) {
    Open("Delay 1\n");
    main->show();
    QTableWidget* list = main->ui->tableWidgetScript;
    QTableWidgetItem* item = list->item(0, 1);
    // The rename needs the pointer over the list. A platform that cannot move the pointer skips
    // the test.
    QCursor::setPos(list->mapToGlobal(list->rect().center()));
    if (!list->rect().contains(list->mapFromGlobal(QCursor::pos())))
        GTEST_SKIP() << "this platform cannot place the pointer";
    main->OnRename();
    // The rename makes the name cell editable. Setting its text commits the edit, removes that
    // flag, and renames the macro, the window title and the file.
    EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
    item->setText(QStringLiteral("renamed"));
    EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
    EXPECT_EQ("renamed", GLOBAL_VAL.m_pCurtMacro->macro_name());
    EXPECT_EQ(QStringLiteral("Ravlin-renamed"), main->windowTitle());
    EXPECT_TRUE(QFile::exists(TestHome() + QStringLiteral("/Documents/Ravlin/Script/renamed.RVS")));
    // An empty name restores the old one.
    main->OnRename();
    item->setText(QString());
    EXPECT_EQ(QStringLiteral("renamed"), item->text());
}

TEST_F(WindowTest, MiniWindowListToggleAndDoubleClick) {
    Open("Delay 1\n");
    // With no selection or current cell, the run action is disabled.
    mini->ui.tableWidget->clearSelection();
    mini->ui.tableWidget->setCurrentCell(-1, -1);
    emit mini->ui.tableWidget->itemSelectionChanged();
    EXPECT_FALSE(mini->ui.actionRun->isEnabled());
    // OnHideList toggles the mini window between 360x80, with the list hidden, and 360x540.
    mini->OnHideList();
    EXPECT_EQ(QSize(360, 80), mini->size());
    mini->OnHideList();
    EXPECT_EQ(QSize(360, 540), mini->size());
    EXPECT_EQ(1, mini->ui.tableWidget->rowCount());
    // A double-click on the name column opens that script in the editor: the mini window hides,
    // the editor shows, and m_bNormal is set.
    mini->OnItemDbClicked(0, 1);
    EXPECT_EQ("job", GLOBAL_VAL.m_pCurtMacro->macro_name());
    EXPECT_FALSE(mini->isVisible());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(QStringLiteral("Ravlin-job"), main->windowTitle());
    EXPECT_TRUE(GLOBAL_SET.m_bNormal);
}

}  // namespace
