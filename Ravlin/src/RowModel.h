#pragma once
// The command table's rows. A row keeps its line as text and gets a cell
// editor only while it is in view (or near it); cells far out of view are
// given back, their text kept in the row. Edits of many rows change the
// table once per run of rows, without making cells.

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include <set>
#include <string>
#include <utility>
#include <vector>

class CCmdWidget;
class CCmdLineReader;
class QTableWidget;
class QWidget;

// A line the table shows: as the file has it, and as its cell writes it.
// A kept line (one whose backslashes a run reads as escapes, not edited
// since it was read) is saved as the file has it.
struct SViewLine {
    std::string strLine;
    std::string strShown;
    bool bKept = false;
};

// The lines of a script text that the table shows, and how many it cannot
// (blank lines not counted). A loop line whose partner cannot be shown is
// not shown either: alone it would break the script.
struct SScriptView {
    std::vector<SViewLine> lines;
    int nHidden = 0;
};

SScriptView ViewOf(const std::string& text, CCmdLineReader& reader);

// A cell's line as text; false for a marked cell whose text was edited: only
// the cell keeps both the line it was read from and its new text.
bool TextOfCell(const CCmdWidget& cell, SViewLine* line);

// A line put into the table: its text, or (for a cell whose look its text
// cannot give back) a cell editor to copy.
struct SRowLine {
    SViewLine text;
    const CCmdWidget* pCell = nullptr;
};

class CRowModel : public QObject {
    Q_OBJECT
public:
    explicit CRowModel(QTableWidget* table, QObject* parent = nullptr);

    // Marks the model's own changes of the cells: focus moving between them
    // meanwhile is not the user's choice of a row.
    class CWork {
    public:
        explicit CWork(CRowModel& rows) : m_nCount(rows.m_nWork) { ++m_nCount; }
        ~CWork() { --m_nCount; }
        CWork(const CWork&) = delete;
        CWork& operator=(const CWork&) = delete;

    private:
        int& m_nCount;
    };
    bool Working() const { return m_nWork > 0; }

    // The table holds these lines and the end row.
    void Load(const std::vector<SViewLine>& lines);
    // The command row's cell, made now from the row's text when it has none.
    CCmdWidget* CmdAt(int row);
    // A new cell equal to the row's, whether or not the row has its cell.
    CCmdWidget* CopyOfRow(int row) const;
    // The row as text, when its text gives back its cell as it is.
    bool TextOfRow(int row, SViewLine* line) const;
    // The cell shows the row; the row's text is brought up to date when the
    // cell is given back.
    void PlaceCell(int row, CCmdWidget* cell);
    // A new row with this cell before row (before the end row when row < 0).
    void InsertCell(int row, CCmdWidget* cell);
    // New rows from row on, one per line, in one change of the table.
    void InsertLines(int row, const std::vector<SRowLine>& lines);
    void RemoveRows(int row, int count);
    // The two rows' lines change places.
    void SwapLines(int rowA, int rowB);
    // The rows in view (and some around them) get their cells; cells far out
    // of view are given back.
    void MakeShownCells();
    // What a save writes: every line row as its cell or its text writes it.
    std::string TableText() const;
    // The other line of a loop row's pair; -1 when there is none.
    int PairOf(int row) const;
    // Rows in alternating colours, from row on.
    void Recolor(int row = 0);
    // Selects these rows (in runs), besides what is selected.
    void SelectRows(const std::vector<int>& rows);
    // Every cell whose text can make it again is given back: a table
    // without cells changes its rows without laying itself out each time.
    void GiveBackCells();
    // The row numbers show whole.
    void FitNumbers();
    // The rows a save writes as they were read (marked, not edited), in order.
    std::vector<int> KeptRows() const;
    // Whether the user chose to run the row's line as it stands; the answer
    // goes with the line when rows swap, and a row put into the table anew
    // has none.
    bool IsAnswered(int row) const;
    void SetAnswered(int row, bool answered);
    // The file now holds every row's backslashes as the row shows them, but
    // for the rows answered to run as they stand.
    void ClearLoneBackslashMarks();
    // The table's text was saved: a marked row whose text was edited is
    // written as its cell writes it from now on, and loses its mark.
    void Saved();
    // The row whose cell holds this widget; -1 for none.
    int RowOfCellChild(const QWidget* widget) const;

signals:
    // An input inside a cell changed.
    void signalCellEdited();

private:
    CCmdWidget* NewCellOfLine(int row) const;
    void GiveBack(int row, CCmdWidget* cell);
    // Drops the records of cells the table no longer holds.
    void PruneCells();

    QTableWidget* m_pTable;
    int m_nWork = 0;
    // The cells placed, with their rows as the table moves them.
    std::vector<std::pair<QPersistentModelIndex, QPointer<CCmdWidget>>> m_cells;
};
