/*
 * Keeps a script's lines in a one-column QTableWidget, each line as text in its row's item, with
 * an editor cell only for rows near the view. ViewOf decides which file lines are shown; Load
 * fills the table with them plus one empty end row, which is never written, paired or given a
 * cell. CmdAt and MakeShownCells parse a row's text into a cell, GiveBack writes a cell's text
 * back into the item roles and removes the cell, and m_cells follows placed cells through row
 * moves with persistent indices. TableText, TextOfRow and the loop pairing read each row from its
 * cell when it has one and from its item otherwise.
 */
#include "RowModel.h"

#include "CmdWidget.h"

#include <QComboBox>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// An empty line counts as blank.
bool IsBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// A line of the language that begins or ends a loop, whatever its spelling.
enum LOOP_ROLE {
    LOOP_NONE,
    LOOP_BEGIN,
    LOOP_END
};

// Matches a keyword after leading whitespace, ignoring case, and only when no identifier character
// follows it: "  FOR i" is a begin and "Next" an end, while "nextx" and "for_i" are neither.
LOOP_ROLE LoopRole(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    auto keyword = [&line, at](const char* word) {
        const size_t n = std::strlen(word);
        // at never passes line.size(), so the subtraction cannot wrap.
        if (line.size() - at < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(line[at + i])) != word[i])
                return false;
        return at + n == line.size() || !(std::isalnum(static_cast<unsigned char>(line[at + n])) || line[at + n] == '_');
    };
    if (keyword("for"))
        return LOOP_BEGIN;
    if (keyword("next"))
        return LOOP_END;
    return LOOP_NONE;
}

// A command row without its cell keeps its line (as the file has it), the
// text its cell will write, and whether a save writes the line as it is.
const int LINE_ROLE = Qt::UserRole + 1;
const int SHOWN_ROLE = Qt::UserRole + 2;
const int KEPT_ROLE = Qt::UserRole + 3;
// A marked row whose line the user chose to run as it stands: a question
// before a run leaves it out. The row's item keeps it, with or without the
// row's cell, and it goes with the line when rows swap.
const int ANSWERED_ROLE = Qt::UserRole + 4;
// Rows whose cells are made with the table, whatever is shown: a screenful
// of the tallest screens.
const int FIRST_CELLS = 100;
// Rows above and below the shown ones whose cells are made with them.
const int SPARE_CELLS = 10;
// Rows above and below the shown ones whose cells are kept once made.
const int KEPT_CELLS = 100;
// The row-number column is never narrower than this.
const int MIN_NUMBER_WIDTH = 40;

// Even rows are grey and odd rows white; colours are set per row, so Recolor has to run after rows
// shift.
QColor RowColor(int row) { return row % 2 == 0 ? QColor(240, 240, 240) : QColor(255, 255, 255); }

CCmdWidget* CellOf(const QTableWidget* table, int row) {
    return qobject_cast<CCmdWidget*>(table->cellWidget(row, 0));
}

// A row with a cell is judged by the cell's type. A row without one is judged by the text its cell
// wrote, which begins with "For i = 1 To" for a loop begin or is exactly "Next" for an end.
LOOP_ROLE LoopRoleOfRow(const QTableWidget* table, int row) {
    if (QWidget* cell = table->cellWidget(row, 0)) {
        const auto* loop = qobject_cast<const CCmdLoopWidget*>(cell);
        if (!loop)
            return LOOP_NONE;
        return loop->m_bLoopEnd ? LOOP_END : LOOP_BEGIN;
    }
    const QTableWidgetItem* item = table->item(row, 0);
    const QByteArray shown = item ? item->data(SHOWN_ROLE).toByteArray() : QByteArray();
    if (shown.startsWith("For i = 1 To"))
        return LOOP_BEGIN;
    return shown == "Next" ? LOOP_END : LOOP_NONE;
}

void SetLine(QTableWidgetItem* item, const SViewLine& line) {
    item->setData(LINE_ROLE, QByteArray::fromStdString(line.strLine));
    item->setData(SHOWN_ROLE, QByteArray::fromStdString(line.strShown));
    // False is stored as no value, so a missing role and false read alike.
    item->setData(KEPT_ROLE, line.bKept ? QVariant(true) : QVariant());
}

QTableWidgetItem* NewLineItem(const SViewLine& line, int row) {
    auto* item = new QTableWidgetItem;
    SetLine(item, line);
    item->setBackground(RowColor(row));
    return item;
}

}  // namespace

// Works in three passes: read each line, pair loop lines with a stack, then keep the read lines
// and count the unread non-blank ones.
SScriptView ViewOf(const std::string& text, CCmdLineReader& reader) {
    struct SLine {
        SViewLine view;
        bool bRead;
        LOOP_ROLE eRole;
        bool bBlank;
    };
    std::vector<SLine> all;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text after the last line end is never read into the table.
        const bool ended = end != std::string::npos;
        if (!ended)
            end = text.size();
        SLine line{{text.substr(start, end - start), std::string()}, false, LOOP_NONE, false};
        // The reader is asked only about lines that end with a newline, in file order.
        line.bRead = ended && reader.Read(line.view.strLine, line.view.strShown, &line.view.bKept);
        line.eRole = LoopRole(line.view.strLine);
        line.bBlank = IsBlank(line.view.strLine);
        all.push_back(std::move(line));
        // For an unterminated last line end is text.size(), so start passes the end and the loop
        // stops.
        start = end + 1;
    }
    std::vector<size_t> open;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].eRole == LOOP_BEGIN) {
            open.push_back(i);
        } else if (all[i].eRole == LOOP_END && !open.empty()) {
            SLine& begin = all[open.back()];
            open.pop_back();
            // Example: an unread For, a read body line and a read Next leave both loop lines
            // hidden and nHidden at 2, while the body line is still shown.
            if (!begin.bRead || !all[i].bRead) {
                begin.bRead = false;
                all[i].bRead = false;
            }
        }
    }
    SScriptView view;
    for (SLine& line : all) {
        if (line.bRead)
            view.lines.push_back(std::move(line.view));
        else if (!line.bBlank)
            ++view.nHidden;
    }
    return view;
}

// A marked cell still as read gives its kept line and shown text with bKept set; any other cell
// gives the text it generates as both its line and its shown text.
bool TextOfCell(const CCmdWidget& cell, SViewLine* line) {
    if (cell.IsMarkedLoneBackslash()) {
        if (!cell.IsAsRead())
            return false;
        *line = {cell.KeptLine(), cell.KeptShown(), true};
        return true;
    }
    const std::string written = cell.GenerateCmd().toUtf8().toStdString();
    *line = {written, written, false};
    return true;
}

CRowModel::CRowModel(QTableWidget* table, QObject* parent) : QObject(parent), m_pTable(table) {}

// Example: 30 lines give 31 rows. Rows 0 to 29 hold text items and get their cells at once (at
// most FIRST_CELLS of them), and row 30 is the end row with an empty item.
void CRowModel::Load(const std::vector<SViewLine>& lines) {
    CWork work(*this);
    QTableWidget* table = m_pTable;
    // Dropping every row first removes the old items and cells, whose records are cleared next.
    table->setRowCount(0);
    m_cells.clear();
    const int count = static_cast<int>(lines.size());
    table->setRowCount(count + 1);
    for (int row = 0; row < count; ++row)
        table->setItem(row, 0, NewLineItem(lines[static_cast<size_t>(row)], row));
    table->setItem(count, 0, new QTableWidgetItem);
    for (int row = 0; row < std::min(FIRST_CELLS, count); ++row)
        CmdAt(row);
    MakeShownCells();
    FitNumbers();
}

// A cell that is not a CCmdWidget gives null, and a row without a line role, such as the end row,
// gets no cell.
CCmdWidget* CRowModel::CmdAt(int row) {
    if (QWidget* cell = m_pTable->cellWidget(row, 0))
        return qobject_cast<CCmdWidget*>(cell);
    CCmdWidget* cmd = NewCellOfLine(row);
    if (cmd)
        PlaceCell(row, cmd);
    return cmd;
}

CCmdWidget* CRowModel::NewCellOfLine(int row) const {
    const QTableWidgetItem* item = m_pTable->item(row, 0);
    const QByteArray line = item ? item->data(LINE_ROLE).toByteArray() : QByteArray();
    CCmdWidget* cmd = line.isNull() ? nullptr : CCmdWidget::ParserCmd(line.toStdString());
    if (cmd)
        cmd->InitWidgets();
    return cmd;
}

// The caller owns the new cell.
CCmdWidget* CRowModel::CopyOfRow(int row) const {
    if (const CCmdWidget* cmd = CellOf(m_pTable, row))
        return cmd->Clone(CCmdWidget::VIEW_CELL);
    return NewCellOfLine(row);
}

// A placed cell takes precedence over the item's roles, which may be stale while it is placed. The
// result is false for an edited marked cell and for rows with no line, such as the end row.
bool CRowModel::TextOfRow(int row, SViewLine* line) const {
    if (const CCmdWidget* cmd = CellOf(m_pTable, row))
        return TextOfCell(*cmd, line);
    const QTableWidgetItem* item = m_pTable->item(row, 0);
    const QByteArray fileLine = item ? item->data(LINE_ROLE).toByteArray() : QByteArray();
    if (fileLine.isNull())
        return false;
    *line = {fileLine.toStdString(), item->data(SHOWN_ROLE).toByteArray().toStdString(),
             item->data(KEPT_ROLE).toBool()};
    return true;
}

void CRowModel::PlaceCell(int row, CCmdWidget* cell) {
    CWork work(*this);
    cell->setFixedSize(cell->sizeHint());
    // The view places the cell: a dialog's own placing on the screen, which
    // looks at every window, is not wanted.
    cell->setAttribute(Qt::WA_Moved);
    m_pTable->setCellWidget(row, 0, cell);
    // The persistent index follows the row through inserts and removals; the entry may outlive the
    // cell and is then dropped by PruneCells.
    m_cells.emplace_back(QPersistentModelIndex(m_pTable->model()->index(row, 0)), QPointer<CCmdWidget>(cell));
    // An edit inside the cell brings the look at the edit mark.
    for (QLineEdit* edit : cell->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, &CRowModel::signalCellEdited);
    for (QComboBox* box : cell->findChildren<QComboBox*>())
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CRowModel::signalCellEdited);
}

void CRowModel::InsertCell(int row, CCmdWidget* cell) {
    CWork work(*this);
    // Example: with 31 rows a negative row becomes 30, so the new row goes just above the end row.
    if (row < 0)
        row = m_pTable->rowCount() > 0 ? m_pTable->rowCount() - 1 : 0;
    m_pTable->insertRow(row);
    // The item has no line role, so the row's text comes only from its cell; without a cell,
    // TableText and SwapLines skip the row.
    m_pTable->setItem(row, 0, new QTableWidgetItem);
    if (cell)
        PlaceCell(row, cell);
}

void CRowModel::InsertLines(int row, const std::vector<SRowLine>& lines) {
    if (lines.empty())
        return;
    CWork work(*this);
    row = std::max(0, std::min(row, m_pTable->rowCount()));
    const int count = static_cast<int>(lines.size());
    // insertRows makes one model change for the whole run, however many lines it holds.
    m_pTable->model()->insertRows(row, count);
    for (int i = 0; i < count; ++i) {
        const SRowLine& line = lines[static_cast<size_t>(i)];
        if (line.pCell) {
            m_pTable->setItem(row + i, 0, new QTableWidgetItem);
            // The given cell stays the caller's; the table gets a clone.
            PlaceCell(row + i, line.pCell->Clone(CCmdWidget::VIEW_CELL));
        } else {
            // New rows are coloured by their own index, and rows pushed down keep their old colour
            // until Recolor runs.
            m_pTable->setItem(row + i, 0, NewLineItem(line.text, row + i));
        }
    }
}

void CRowModel::RemoveRows(int row, int count) {
    row = std::max(0, row);
    // Example: row 5 with count 10 in an 8-row table removes rows 5 to 7.
    count = std::min(count, m_pTable->rowCount() - row);
    if (count <= 0)
        return;
    CWork work(*this);
    m_pTable->model()->removeRows(row, count);
}

// Each row's text goes with its line. A cell is given back first, and made
// again when its new row is shown; one its text cannot make again goes as a
// fresh copy.
void CRowModel::SwapLines(int rowA, int rowB) {
    QTableWidgetItem* itemA = m_pTable->item(rowA, 0);
    QTableWidgetItem* itemB = m_pTable->item(rowB, 0);
    if (!itemA || !itemB)
        return;
    CWork work(*this);
    // keep writes the row's text into its item and removes the cell. When the text cannot make the
    // cell again, the cell stays in place for now and a clone of it is returned, to be placed on
    // the other row.
    auto keep = [this](int row, QTableWidgetItem* item) -> CCmdWidget* {
        CCmdWidget* cell = CellOf(m_pTable, row);
        SViewLine line;
        if (!TextOfRow(row, &line))
            return cell ? cell->Clone(CCmdWidget::VIEW_CELL) : nullptr;
        SetLine(item, line);
        if (cell)
            m_pTable->removeCellWidget(row, 0);
        return nullptr;
    };
    auto hasLine = [this](int row, const QTableWidgetItem* item) {
        return CellOf(m_pTable, row) || !item->data(LINE_ROLE).isNull();
    };
    // Both rows must hold a line, so the end row and a bare inserted row never swap.
    if (!hasLine(rowA, itemA) || !hasLine(rowB, itemB))
        return;
    CCmdWidget* copyA = keep(rowA, itemA);
    CCmdWidget* copyB = keep(rowB, itemB);
    for (int role : {LINE_ROLE, SHOWN_ROLE, KEPT_ROLE, ANSWERED_ROLE}) {
        const QVariant a = itemA->data(role);
        itemA->setData(role, itemB->data(role));
        itemB->setData(role, a);
    }
    // A clone goes to the other row. Otherwise any cell still left on the target row (an
    // uncopyable original) is removed, so that row is made again from its swapped text.
    if (copyA)
        PlaceCell(rowB, copyA);
    else if (CellOf(m_pTable, rowB))
        m_pTable->removeCellWidget(rowB, 0);
    if (copyB)
        PlaceCell(rowA, copyB);
    else if (CellOf(m_pTable, rowA))
        m_pTable->removeCellWidget(rowA, 0);
}

// Example: with rows 40 to 60 in view in a 300-row table, rows 30 to 70 get cells, and cells
// outside rows -60 to 160 are given back.
void CRowModel::MakeShownCells() {
    QTableWidget* table = m_pTable;
    const int first = table->rowAt(0);
    if (first < 0)
        return;
    // When the view reaches past the last row, rowAt gives -1 and the last row is used instead.
    int last = table->rowAt(table->viewport()->height() - 1);
    if (last < 0)
        last = table->rowCount() - 1;
    CWork work(*this);
    // rowCount - 2 keeps the end row out.
    const int end = std::min(last + SPARE_CELLS, table->rowCount() - 2);
    for (int row = std::max(0, first - SPARE_CELLS); row <= end; ++row)
        CmdAt(row);
    // Pruning first leaves only the records whose cell is still placed.
    PruneCells();
    const int keepFrom = first - KEPT_CELLS;
    const int keepTo = last + KEPT_CELLS;
    const auto cells = m_cells;
    for (const auto& cell : cells) {
        const int row = cell.first.row();
        if (row < keepFrom || row > keepTo)
            GiveBack(row, cell.second);
    }
    PruneCells();
}

void CRowModel::GiveBackCells() {
    CWork work(*this);
    // Cells that GiveBack keeps, focused ones and edited marked ones, stay in m_cells.
    PruneCells();
    const auto cells = m_cells;
    for (const auto& cell : cells)
        GiveBack(cell.first.row(), cell.second);
    PruneCells();
}

void CRowModel::GiveBack(int row, CCmdWidget* cell) {
    // The cell being typed into stays, and so does one its text cannot make again.
    if (!cell || cell->isAncestorOf(QApplication::focusWidget()))
        return;
    SViewLine line;
    if (!TextOfRow(row, &line))
        return;
    SetLine(m_pTable->item(row, 0), line);
    // removeCellWidget leaves the widget for Qt to delete later, so its QPointer stays set for
    // now.
    m_pTable->removeCellWidget(row, 0);
}

void CRowModel::PruneCells() {
    m_cells.erase(std::remove_if(m_cells.begin(), m_cells.end(),
                                 [this](const std::pair<QPersistentModelIndex, QPointer<CCmdWidget>>& cell) {
                                     // The last test drops cells already taken off their row but
                                     // not yet deleted, and records whose row now holds another
                                     // cell.
                                     return !cell.first.isValid() || !cell.second ||
                                            m_pTable->cellWidget(cell.first.row(), 0) != cell.second;
                                 }),
                  m_cells.end());
}

// The end row is never written, nor is a row with neither a cell nor a line; each written line
// gets a newline.
std::string CRowModel::TableText() const {
    const QTableWidget* table = m_pTable;
    std::string text;
    for (int row = 0; row + 1 < table->rowCount(); ++row) {
        if (const CCmdWidget* cmd = CellOf(table, row)) {
            text += cmd->SavedLine();
        } else {
            const QTableWidgetItem* item = table->item(row, 0);
            if (!item)
                continue;
            // A kept row writes the file's spelling, and any other row the text its cell wrote.
            const QByteArray saved = item->data(item->data(KEPT_ROLE).toBool() ? LINE_ROLE : SHOWN_ROLE).toByteArray();
            if (saved.isNull())
                continue;
            text.append(saved.constData(), static_cast<size_t>(saved.size()));
        }
        text += '\n';
    }
    return text;
}

// Counts nesting between the row and its partner: from a begin it walks down to the last line row,
// and from an end up to row 0. Example: begin, begin, end, end at rows 0 to 3 give PairOf(0) = 3
// and PairOf(2) = 1.
int CRowModel::PairOf(int row) const {
    const QTableWidget* table = m_pTable;
    const LOOP_ROLE role = LoopRoleOfRow(table, row);
    if (role == LOOP_NONE)
        return -1;
    int depth = 0;
    if (role == LOOP_END) {
        for (int r = row - 1; r >= 0; --r) {
            const LOOP_ROLE other = LoopRoleOfRow(table, r);
            if (other == LOOP_NONE)
                continue;
            if (other == LOOP_END)
                ++depth;
            else if (depth > 0)
                --depth;
            else
                return r;
        }
        return -1;
    }
    const int lastLine = table->rowCount() - 2;
    for (int r = row + 1; r <= lastLine; ++r) {
        const LOOP_ROLE other = LoopRoleOfRow(table, r);
        if (other == LOOP_NONE)
            continue;
        if (other == LOOP_BEGIN)
            ++depth;
        else if (depth == 0)
            return r;
        else
            --depth;
    }
    return -1;
}

void CRowModel::Recolor(int row) {
    for (int r = std::max(0, row); r < m_pTable->rowCount(); ++r)
        if (QTableWidgetItem* item = m_pTable->item(r, 0))
            item->setBackground(RowColor(r));
}

// Out-of-range rows are dropped and the rest are sorted and deduplicated, so each run of
// consecutive rows becomes one range: [5, 3, 4, 9, 4] selects 3 to 5 and 9.
void CRowModel::SelectRows(const std::vector<int>& rows) {
    std::vector<int> sorted;
    for (int row : rows)
        if (row >= 0 && row < m_pTable->rowCount())
            sorted.push_back(row);
    if (sorted.empty())
        return;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const QAbstractItemModel* model = m_pTable->model();
    QItemSelection selection;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1)
            ++j;
        selection.select(model->index(sorted[i], 0), model->index(sorted[j - 1], 0));
        i = j;
    }
    m_pTable->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void CRowModel::FitNumbers() {
    QHeaderView* header = m_pTable->verticalHeader();
    // The current row's number is drawn bold.
    QFont font = header->font();
    font.setBold(true);
    // The widest number is the row count, end row included, measured in bold and padded by both
    // header margins plus six pixels.
    const QString widest = QString::number(std::max(1, m_pTable->rowCount()));
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int width = QFontMetrics(font).horizontalAdvance(widest) + 2 * margin + 6;
    const int wanted = std::max(MIN_NUMBER_WIDTH, width);
    // The width is set only when it differs, which avoids a fresh layout.
    if (header->width() != wanted || header->minimumWidth() != wanted)
        header->setFixedWidth(wanted);
}

std::vector<int> CRowModel::KeptRows() const {
    std::vector<int> rows;
    SViewLine line;
    // An edited marked cell gives no text, so it is not listed.
    for (int row = 0; row < m_pTable->rowCount(); ++row)
        if (TextOfRow(row, &line) && line.bKept)
            rows.push_back(row);
    return rows;
}

bool CRowModel::IsAnswered(int row) const {
    const QTableWidgetItem* item = m_pTable->item(row, 0);
    return item && item->data(ANSWERED_ROLE).toBool();
}

void CRowModel::SetAnswered(int row, bool answered) {
    if (QTableWidgetItem* item = m_pTable->item(row, 0))
        item->setData(ANSWERED_ROLE, answered ? QVariant(true) : QVariant());
}

void CRowModel::ClearLoneBackslashMarks() {
    QTableWidget* table = m_pTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Rows answered to run as they stand keep their marks.
        if (IsAnswered(row))
            continue;
        if (CCmdWidget* cmd = CellOf(table, row)) {
            cmd->DropReadLine();
        } else if (QTableWidgetItem* item = table->item(row, 0); item && item->data(KEPT_ROLE).toBool()) {
            // A row without its cell is made later of the text its cell
            // writes, which the file now holds in its spelling.
            item->setData(LINE_ROLE, item->data(SHOWN_ROLE));
            item->setData(KEPT_ROLE, QVariant());
        }
    }
}

// Cells still as read, and rows without cells, keep their marks.
void CRowModel::Saved() {
    PruneCells();
    for (const auto& cell : m_cells)
        if (cell.second->IsMarkedLoneBackslash() && !cell.second->IsAsRead())
            cell.second->DropReadLine();
}

// A cell that was given back but not yet deleted is still an ancestor of its children, so the
// check that the row still holds it is needed.
int CRowModel::RowOfCellChild(const QWidget* widget) const {
    for (const auto& cell : m_cells)
        if (cell.first.isValid() && cell.second && cell.second->isAncestorOf(widget) &&
            m_pTable->cellWidget(cell.first.row(), 0) == cell.second)
            return cell.first.row();
    return -1;
}
