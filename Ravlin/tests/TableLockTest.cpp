// The command table acts on the row the user works in, and stays locked
// while its script runs.

#include "EditorFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>

namespace {

class TableLockTest : public CEditorFixture {};

const std::string kScript =
    "Delay 1\nFor i = 1 To 3\nDelay 2\nNext\nSayString \"x\"\nKeyPress \"A\", 2\nDelay 3\n";

TEST_F(TableLockTest, FocusIntoACellInputMakesItsRowTheOneActedOn) {
    struct SCase {
        int nRow;              // the row whose input gets the focus
        const char* pszAfter;  // the table after Delete
    };
    const SCase cases[] = {
        {2, "Delay 1\nFor i = 1 To 3\nNext\nSayString \"x\"\nKeyPress \"A\", 2\nDelay 3\n"},
        {1, "Delay 1\nDelay 2\nSayString \"x\"\nKeyPress \"A\", 2\nDelay 3\n"},
        {4, "Delay 1\nFor i = 1 To 3\nDelay 2\nNext\nKeyPress \"A\", 2\nDelay 3\n"},
        {5, "Delay 1\nFor i = 1 To 3\nDelay 2\nNext\nSayString \"x\"\nDelay 3\n"},
    };
    HandWritten("job", kScript);
    Open();
    Choose("job");
    main->show();
    QApplication::setActiveWindow(main.get());
    for (const SCase& c : cases) {
        emit main->signalActive();
        QApplication::setActiveWindow(main.get());
        // The row chosen before: the first line.
        Table()->setCurrentCell(0, 0);
        ASSERT_TRUE(main->ui->actionCDel->isEnabled());
        // The cell's own input: a count, a text or a key field.
        QWidget* input = nullptr;
        for (QWidget* child : Table()->cellWidget(c.nRow, 0)->findChildren<QWidget*>())
            if (!input && child->isVisible() && child->focusPolicy() != Qt::NoFocus)
                input = child;
        ASSERT_NE(nullptr, input) << c.nRow;
        input->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(input->hasFocus()) << "the window did not become active";
        EXPECT_EQ(c.nRow, Table()->currentRow());
        EXPECT_EQ(1, Table()->selectedRanges().size());
        main->ui->actionCDel->trigger();
        EXPECT_EQ(c.pszAfter, Lines()) << c.nRow;
    }
}

TEST_F(TableLockTest, UndoAndRedoAreLockedWhileTheScriptRunsAndComeBackAfter) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Open();
    Choose("job");
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    Insert<CCmdDelayWidget>();
    Insert<CCmdLoopWidget>();
    main->ui->actionUndo->trigger();
    main->OnUpdateCmdUI();
    const std::string before = Lines();
    ASSERT_TRUE(main->ui->actionUndo->isEnabled());
    ASSERT_TRUE(main->ui->actionRedo->isEnabled());
    QPushButton* insert = PaneEditor<CCmdDelayWidget>()->GetInsertButton();

    for (RVClient::RUNNING_STATUS status : {RVClient::RUNNING_STATUS_RUNNING, RVClient::RUNNING_STATUS_PAUSED}) {
        main->OnSignalStatusUpdate(job->macro_id(), 9, status);
        EXPECT_FALSE(main->ui->actionUndo->isEnabled());
        EXPECT_FALSE(main->ui->actionRedo->isEnabled());
        EXPECT_FALSE(main->ui->actionSave->isEnabled());
        EXPECT_FALSE(insert->isEnabled());
        EXPECT_FALSE(Table()->isEnabled());
        // Nothing reaches the locked table, nor re-enables the save.
        main->ui->actionUndo->trigger();
        main->ui->actionRedo->trigger();
        main->OnUndo();
        insert->click();
        main->OnUpdateCmdUI();
        EXPECT_EQ(before, Lines());
        EXPECT_FALSE(main->ui->actionSave->isEnabled());
        // "Save" asked for on a switch cannot save now: the edits stay.
        nAnswer = QMessageBox::Yes;
        Choose("other");
        EXPECT_EQ(job, GLOBAL_VAL.m_pCurtMacro);
        EXPECT_EQ(before, Lines());
    }
    main->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    EXPECT_TRUE(main->ui->actionUndo->isEnabled());
    EXPECT_TRUE(main->ui->actionRedo->isEnabled());
    EXPECT_TRUE(main->ui->actionSave->isEnabled());
    EXPECT_TRUE(insert->isEnabled());

    // With nothing to redo, redo stays off after the run too.
    main->ui->actionRedo->trigger();
    main->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_RUNNING);
    main->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    EXPECT_TRUE(main->ui->actionUndo->isEnabled());
    EXPECT_FALSE(main->ui->actionRedo->isEnabled());
}

}  // namespace
