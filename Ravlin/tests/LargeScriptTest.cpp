// A script longer than the window: rows not yet scrolled into view are read,
// edited, saved and undone as the rows shown are, and a switch of scripts
// shows the new one everywhere at once.

#include "EditorFixture.h"

#include <QApplication>
#include <QScrollBar>

#include <string>

namespace {

// Enough rows that most of them are far out of view.
const int kInner = 400;

class LargeScriptTest : public CEditorFixture {
protected:
    // A loop around the whole script, the inner lines spelt as a person may
    // (leading zeros), and the same lines as the editor writes them.
    void WriteBig() {
        std::string script = "For i = 1 To 3\n";
        m_strInner.clear();
        for (int i = 0; i < kInner; ++i) {
            switch (i % 4) {
            case 0:
                script += "Delay 0" + std::to_string(i) + "\n";
                m_strInner += "Delay " + std::to_string(i) + "\n";
                break;
            case 1:
                script += "MoveTo " + std::to_string(i) + ", 7\n";
                m_strInner += "MoveTo " + std::to_string(i) + ", 7\n";
                break;
            case 2:
                script += "KeyPress \"B\", 02\n";
                m_strInner += "KeyPress \"B\", 2\n";
                break;
            default:
                script += "SayString \"s" + std::to_string(i) + "\"\n";
                m_strInner += "SayString \"s" + std::to_string(i) + "\"\n";
                break;
            }
        }
        script += "Next\n";
        HandWritten("big", script);
        HandWritten("small", "Delay 1\nDelay 2\n");
    }
    std::string Whole() const { return "For i = 1 To 3\n" + m_strInner + "Next\n"; }
    void OpenShown() {
        Open();
        main->resize(900, 600);
        main->show();
        QApplication::processEvents();
    }

    std::string m_strInner;
};

TEST_F(LargeScriptTest, RowsOutOfViewAreReadEditedSavedAndUndoneAsShown) {
    WriteBig();
    OpenShown();
    Choose("big");
    ASSERT_EQ(kInner + 3, Table()->rowCount());
    // The loop's end is far out of view: its row has no cell yet.
    ASSERT_EQ(nullptr, Table()->cellWidget(kInner + 1, 0));

    // Lines spelt otherwise in the file are no edit of the user's.
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("big"));

    // Deleting the loop's first line takes its partner out of view too.
    Table()->selectRow(0);
    main->OnCmdDel();
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("big"));
    main->ui->actionSave->trigger();
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(m_strInner, StoredScript("big"));

    main->OnUndo();
    EXPECT_EQ(Whole(), Lines());
    main->OnRedo();
    EXPECT_EQ(m_strInner, Lines());
    main->OnUndo();
    EXPECT_EQ(Whole(), Lines());

    // Scrolled to the end: the rows there get their cells, the same lines.
    Table()->scrollToBottom();
    QApplication::processEvents();
    ASSERT_NE(nullptr, Table()->cellWidget(kInner + 1, 0));
    EXPECT_EQ(Whole(), Lines());
    main->OnUpdateCmdUI();
    main->ui->actionSave->trigger();
    EXPECT_EQ(Whole(), StoredScript("big"));
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("big"));
}

// The title changes last: when it names a script, the table, the list and
// Undo already show that script.
TEST_F(LargeScriptTest, TheTitleNamesAScriptOnlyWhenEverythingElseShowsIt) {
    WriteBig();
    OpenShown();
    struct SSeen {
        QString strTitle;
        int nRows;
        bool bUndo;
        std::string strCurrent;
        QString strListed;
    };
    std::vector<SSeen> seen;
    QObject::connect(main.get(), &QWidget::windowTitleChanged, [&](const QString& title) {
        QTableWidget* list = main->ui->tableWidgetScript;
        const int row = list->currentRow();
        seen.push_back({title, Table()->rowCount(), main->ui->actionUndo->isEnabled(), CurrentName(),
                        row < 0 ? QString() : list->item(row, 1)->text()});
    });
    nAnswer = QMessageBox::No;
    for (const char* name : {"big", "small", "big"}) {
        SCOPED_TRACE(name);
        // An edit, so that Undo is enabled before the switch.
        Insert<CCmdDelayWidget>();
        ASSERT_TRUE(main->ui->actionUndo->isEnabled());
        seen.clear();
        Choose(name);
        ASSERT_EQ(1u, seen.size());
        EXPECT_TRUE(seen[0].strTitle.endsWith(QString::fromUtf8(name)));
        EXPECT_EQ(std::string(name) == "big" ? kInner + 3 : 3, seen[0].nRows);
        EXPECT_FALSE(seen[0].bUndo);
        EXPECT_EQ(name, seen[0].strCurrent);
        EXPECT_EQ(QString::fromUtf8(name), seen[0].strListed);
    }
}

}  // namespace
