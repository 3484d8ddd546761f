// A script longer than the window: rows not yet scrolled into view are read,
// edited, saved and undone as the rows shown are, and a switch of scripts
// shows the new one everywhere at once.

#include "EditorFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <string>

namespace {

// Enough rows that most of them are far out of view.
const int kInner = 200;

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

// Many rows at once: a table of many more rows than the view shows, written
// as the editor writes it, so that a save of the same rows gives the same
// bytes.
class ManyRowsTest : public CEditorFixture {
protected:
    // Rows with a cell: the view's and those kept around it, far fewer than the table's.
    static constexpr int kMaxCells = 400;
    // More rows than kMaxCells, most of them far out of view: what holds for
    // them holds row for row (the cost of many rows is the bench's).
    static constexpr int kRows = 600;

    // At least n lines (a loop's three lines are not split).
    static std::string ManyLines(int n) {
        std::string text;
        for (int i = 0, lines = 0; lines < n; ++i, ++lines) {
            switch (i % 6) {
            case 0:
                text += "MoveTo " + std::to_string(i % 1000) + ", " + std::to_string(i % 700) + "\n";
                break;
            case 1:
                text += "Delay " + std::to_string(i) + "\n";
                break;
            case 2:
                text += "SayString \"line " + std::to_string(i) + "\"\n";
                break;
            case 3:
                text += "For i = 1 To " + std::to_string(1 + i % 9) + "\nKeyPress \"A\", 1\nNext\n";
                lines += 2;
                break;
            case 4:
                text += "LeftClick 1\n";
                break;
            default:
                text += "MessageBox \"box " + std::to_string(i) + "\"\n";
                break;
            }
        }
        return text;
    }
    void OpenShown(const char* name) {
        Open();
        main->resize(900, 600);
        main->show();
        QApplication::processEvents();
        Choose(name);
        Settle();
    }
    static void Settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The cells the table holds (and any it gave back but has not yet
    // deleted), without a look at every row.
    int LiveCells() const {
        return Table()->viewport()->findChildren<CCmdWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
    }
    void Save() {
        main->OnUpdateCmdUI();
        main->ui->actionSave->trigger();
    }
    int LineRows() const { return Table()->rowCount() - 1; }
};

TEST_F(ManyRowsTest, DeleteOfEveryRowUndoneAndRedoneGivesBackTheRowsAndTheBytes) {
    const std::string script = ManyLines(kRows);
    const int lines = static_cast<int>(std::count(script.begin(), script.end(), '\n'));
    EditorWritten("many", script);
    const QByteArray original = Bytes("many");
    OpenShown("many");
    ASSERT_EQ(lines, LineRows());
    EXPECT_LE(LiveCells(), kMaxCells);

    Table()->selectAll();
    main->OnCmdDel();
    Settle();
    EXPECT_EQ(0, LineRows());
    Save();
    const QByteArray emptied = Bytes("many");
    EXPECT_NE(original, emptied);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        main->OnUndo();
        Settle();
        ASSERT_EQ(lines, LineRows());
        EXPECT_LE(LiveCells(), kMaxCells);
        // Every line given back is selected, as each undone row is.
        EXPECT_EQ(lines, Table()->selectionModel()->selectedRows().size());
        EXPECT_FALSE(Table()->item(lines, 0)->isSelected());
        // The table is the file's again: no mark, and a save writes the same bytes.
        main->OnUpdateCmdUI();
        EXPECT_EQ(QStringLiteral("*"), Mark("many"));
        Save();
        EXPECT_EQ(original, Bytes("many"));
        EXPECT_EQ(QString(), Mark("many"));

        main->OnRedo();
        Settle();
        EXPECT_EQ(0, LineRows());
        Save();
        EXPECT_EQ(emptied, Bytes("many"));
    }
    main->OnUndo();
    Settle();
    // Scrolled to the end: the rows there get their cells, the cells left behind go.
    Table()->scrollToBottom();
    Settle();
    EXPECT_NE(nullptr, Table()->cellWidget(lines - 1, 0));
    EXPECT_EQ(nullptr, Table()->cellWidget(0, 0));
    EXPECT_LE(LiveCells(), kMaxCells);
}

// Lines deleted in runs, with their loops' partners, come back each at its row.
TEST_F(ManyRowsTest, DeleteOfScatteredRowsAndBlockMovesAreUndoneRowForRow) {
    const std::string script = ManyLines(kRows);
    const int lines = static_cast<int>(std::count(script.begin(), script.end(), '\n'));
    EditorWritten("many", script);
    OpenShown("many");

    // Every third row, from the view down to the far end, chosen at once.
    QItemSelection every;
    for (int row = 0; row < lines; row += 3)
        every.select(Table()->model()->index(row, 0), Table()->model()->index(row, 0));
    Table()->selectionModel()->select(every, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    main->OnCmdDel();
    Settle();
    EXPECT_LT(LineRows(), lines - lines / 3);
    EXPECT_LE(LiveCells(), kMaxCells);
    Save();
    const std::string thinned = StoredScript("many");
    main->OnUndo();
    Settle();
    EXPECT_LE(LiveCells(), kMaxCells);
    Save();
    EXPECT_EQ(script, StoredScript("many"));
    main->OnRedo();
    Save();
    EXPECT_EQ(thinned, StoredScript("many"));
    main->OnUndo();
    Settle();
    Save();
    EXPECT_EQ(script, StoredScript("many"));

    // Every line but the first moves up one row: the first line goes last.
    const std::string first = script.substr(0, script.find('\n') + 1);
    Table()->clearSelection();
    Table()->selectionModel()->select(
        QItemSelection(Table()->model()->index(1, 0), Table()->model()->index(lines - 1, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    main->OnUp();
    Settle();
    EXPECT_LE(LiveCells(), kMaxCells);
    Save();
    EXPECT_EQ(script.substr(first.size()) + first, StoredScript("many"));
    main->OnUndo();
    Settle();
    Save();
    EXPECT_EQ(script, StoredScript("many"));
    // The cells in view show the lines where they now are.
    EXPECT_EQ(script.substr(0, script.find('\n')), main->CmdAt(0)->GenerateCmd().toStdString());
}

// Paging through the whole table keeps only the cells around the view; an
// edit typed into a cell stays when its cell is given back and made again.
TEST_F(ManyRowsTest, PagingKeepsFewCellsAndTheEditsOfCellsGivenBack) {
    const std::string script = ManyLines(kRows);
    EditorWritten("many", script);
    OpenShown("many");
    auto* say = qobject_cast<CCmdSayStringWidget*>(main->CmdAt(2));
    ASSERT_NE(nullptr, say);
    say->m_pText->setText(QStringLiteral("typed"));
    // A marked row (a single backslash read from the file) far down.
    const int far = LineRows() - 1;
    ASSERT_EQ(nullptr, Table()->cellWidget(far, 0));

    QScrollBar* bar = Table()->verticalScrollBar();
    int most = 0;
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        Settle();
        most = std::max(most, LiveCells());
    }
    EXPECT_LE(most, kMaxCells);
    EXPECT_EQ(nullptr, Table()->cellWidget(2, 0));
    EXPECT_NE(nullptr, Table()->cellWidget(far, 0));
    Table()->scrollToTop();
    Settle();
    say = qobject_cast<CCmdSayStringWidget*>(Table()->cellWidget(2, 0));
    ASSERT_NE(nullptr, say);
    EXPECT_EQ(QStringLiteral("typed"), say->m_pText->text());
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("many"));
}

// A row read with a single backslash keeps its mark through a delete and its
// undo, whether or not it had its cell.
TEST_F(ManyRowsTest, MarkedRowsStayMarkedThroughDeleteAndUndo) {
    std::string script = "SayString \"C:\\temp\"\n" + ManyLines(kRows) + "SayString \"p\\q\"\n";
    const int lines = static_cast<int>(std::count(script.begin(), script.end(), '\n'));
    EditorWritten("marked", script);
    OpenShown("marked");
    auto marked = [this](int row) {
        const CCmdWidget* cell = main->CmdAt(row);
        return cell && cell->IsMarkedLoneBackslash();
    };
    ASSERT_TRUE(marked(0));
    ASSERT_EQ(nullptr, Table()->cellWidget(lines - 1, 0));
    Table()->selectAll();
    main->OnCmdDel();
    main->OnUndo();
    Settle();
    EXPECT_TRUE(marked(0));
    EXPECT_TRUE(marked(lines - 1));
    EXPECT_FALSE(marked(1));
}

// The row-number column is wide enough for the last row's number, drawn bold
// as the current row's is.
TEST_F(ManyRowsTest, RowNumbersShowWhole) {
    EditorWritten("short", "Delay 1\n");
    EditorWritten("long", ManyLines(10001));
    OpenShown("short");
    QHeaderView* numbers = Table()->verticalHeader();
    const int narrow = numbers->width();
    EXPECT_EQ(40, narrow);
    auto room = [numbers](const QString& text) {
        QFont font = numbers->font();
        font.setBold(true);
        return QFontMetrics(font).horizontalAdvance(text) +
               2 * numbers->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, numbers);
    };
    Choose("long");
    Settle();
    const QString last = QString::number(Table()->rowCount());
    ASSERT_GE(last.size(), 5);
    EXPECT_GE(numbers->width(), room(last));
    EXPECT_GE(Table()->viewport()->x(), room(last));
    Choose("short");
    Settle();
    EXPECT_EQ(narrow, numbers->width());
}

// Undo and redo select the rows each of their edits put back or left, and
// keep the current row on its line, as when the edits are replayed one at a
// time.
TEST_F(ManyRowsTest, UndoAndRedoSelectTheRowsOfTheirEdits) {
    EditorWritten("loop", "Delay 1\nFor i = 1 To 2\nDelay 2\nNext\nDelay 3\nDelay 4\nDelay 5\n");
    OpenShown("loop");
    auto selected = [this] {
        std::vector<int> rows;
        for (int row = 0; row < Table()->rowCount(); ++row)
            if (Table()->item(row, 0)->isSelected())
                rows.push_back(row);
        return rows;
    };
    struct SCase {
        std::vector<int> chosen;
        std::vector<int> afterUndo;
        std::vector<int> afterRedo;
        int nCurrentAfterUndo;
        int nCurrentAfterRedo;
    };
    const SCase cases[] = {
        {{3}, {1, 3}, {1, 2}, 4, 2},
        {{4, 5}, {4, 5}, {4}, 6, 4},
        {{0, 1}, {0, 1, 3}, {0, 1}, 4, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.chosen.front());
        Table()->clearSelection();
        for (int row : c.chosen)
            Table()->selectionModel()->select(Table()->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        main->OnCmdDel();
        main->OnUndo();
        EXPECT_EQ(c.afterUndo, selected());
        EXPECT_EQ(c.nCurrentAfterUndo, Table()->currentRow());
        main->OnRedo();
        EXPECT_EQ(c.afterRedo, selected());
        EXPECT_EQ(c.nCurrentAfterRedo, Table()->currentRow());
        main->OnUndo();
        EXPECT_EQ("Delay 1\nFor i = 1 To 2\nDelay 2\nNext\nDelay 3\nDelay 4\nDelay 5\n", Lines());
    }
}

}  // namespace
