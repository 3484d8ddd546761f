/*
 * Builds the script-line editors and moves lines between script text and editor fields. Each
 * editor's constructor creates its inputs. InitWidgets then lays them out for a table cell, the
 * side pane or a dialog, and GenerateCmd writes the line back from the current values. ReadLine
 * picks the editor by the line's leading command name and fills its fields; ParserScript and
 * ParserCmd make a new cell editor per line, while CCmdLineReader reuses one editor per kind.
 * Fields must be set before InitWidgets, because cell labels copy values when they are laid out. A
 * text line whose backslashes a run reads as escapes is marked by keeping its read line and shown
 * text, which Clone passes on.
 */
#include "CmdWidget.h"

#include "GetLocation.h"
#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "LineFormat.h"
#include "MainWindow.h"
#include "PromptBox.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOption>
#include <QVBoxLayout>

#include <cstring>
#include <functional>
#include <memory>

// Indexed by the key editor's combo index, so this order must match the combo items added in
// CCmdKeyPressWidget's constructor.
const char* const CMD_KEYBOARD[3] = {"KeyPress", "KeyDown", "KeyUp"};
// Indexed by the mouse editor's combo index, in the same order as its eight combo items; ReadLine
// turns a matched name back into that index.
const char* const CMD_MOUSE[8] = {"LeftClick", "RightClick", "MiddleClick", "LeftDoubleClick",
                                  "LeftDown", "LeftUp", "RightDown", "RightUp"};

namespace {

// The range is set before the value; otherwise QSpinBox's default range of 0 to 99 would clamp it,
// so a default of 1000 would become 99.
QSpinBox* NewSpin(QWidget* parent, int minimum, int maximum, int step, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setValue(value);
    return spin;
}

// A plain prefix test with no word boundary: when the line is shorter than the name, compare sees
// fewer characters and fails, so "Del" does not match "Delay", but "Delayed" does.
bool StartsWith(const std::string& line, const char* name) { return line.compare(0, std::strlen(name), name) == 0; }

// Passes the byte count explicitly, so the whole std::string is converted from UTF-8 rather than
// stopping at a terminator.
QString Str(const std::string& text) { return QString::fromUtf8(text.c_str(), static_cast<int>(text.size())); }

// A text in the language's string form: typed texts, and key texts such as
// the backslash key's.
QString Quote(const QString& text) { return Str(LineFormat::QuoteText(text.toUtf8().toStdString())); }

// Joined rather than formatted with arg, so a "%" in the typed text is not read as a placeholder.
QString QuotedLine(const char* command, const QString& text) {
    return QLatin1String(command) + QStringLiteral(" \"") + Quote(text) + QLatin1Char('"');
}

// The one-line row of a cell editor.
QHBoxLayout* CellRow(QWidget* owner, int margin) {
    // The row is installed as the owner's layout; cell editors use a margin of 3 or 5.
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(margin, margin, margin, margin);
    return row;
}

// Only the pane view gets zero margins and a spacing of 5; dialogs keep the style's default
// margins.
QGridLayout* Grid(QWidget* owner, CCmdWidget::VIEW_TYPE view) {
    auto* grid = new QGridLayout(owner);
    if (view == CCmdWidget::VIEW_PANE) {
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(5);
    }
    return grid;
}

}  // namespace

// Only dialogs get OK and Cancel, wired to accept and reject, and only panes get Insert, so all
// three button pointers stay null in cell editors; InitWidgets uses them only in the views that
// create them.
CCmdWidget::CCmdWidget(QWidget* parent, VIEW_TYPE view) : QDialog(parent), m_eView(view) {
    if (view == VIEW_DIALOG) {
        m_pBtnOk = new QPushButton(tr("确定"), this);
        m_pBtnCancel = new QPushButton(tr("取消"), this);
        connect(m_pBtnOk, SIGNAL(clicked()), this, SLOT(accept()));
        connect(m_pBtnCancel, SIGNAL(clicked()), this, SLOT(reject()));
    } else if (view == VIEW_PANE) {
        m_pBtnInsert = new QPushButton(tr("插入"), this);
    }
}

// Shows the dialog as modal and blocks in a local event loop until accept or reject ends it, then
// returns the code that done set, Accepted or Rejected.
int CCmdWidget::exec() {
    setModal(true);
    show();
    QEventLoop loop;
    connect(this, SIGNAL(accepted()), &loop, SLOT(quit()));
    connect(this, SIGNAL(rejected()), &loop, SLOT(quit()));
    loop.exec(QEventLoop::DialogExec);
    return result();
}

// Escape is swallowed here, so QDialog's default handling never rejects the editor through that
// key; other keys pass on.
void CCmdWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

// The shown text is taken from GenerateCmd now, so call this only after the fields have been set
// from strLine, as ParserCmd does.
void CCmdWidget::KeepReadLine(const std::string& strLine) { Keep(strLine, GenerateCmd()); }

void CCmdWidget::KeepReadLineOf(const CCmdWidget& other) { Keep(other.m_strReadLine, other.m_strReadShown); }

// An empty read line is the unmarked state; see IsMarkedLoneBackslash.
void CCmdWidget::DropReadLine() { Keep(std::string(), QString()); }

// ShowMark runs only when the marked state flips. Replacing one kept line with another leaves the
// look alone, while going from empty to non-empty shows the mark.
void CCmdWidget::Keep(const std::string& strLine, const QString& strShown) {
    const bool bWasMarked = IsMarkedLoneBackslash();
    m_strReadLine = strLine;
    m_strReadShown = strShown;
    if (IsMarkedLoneBackslash() != bWasMarked)
        ShowMark(!bWasMarked);
}

// For example, a row read from a line with a lone backslash writes that line byte for byte until
// an edit makes GenerateCmd differ from the shown text kept at read time; from then on it writes
// GenerateCmd.
std::string CCmdWidget::SavedLine() const { return IsAsRead() ? m_strReadLine : GenerateCmd().toUtf8().toStdString(); }

// Only cell editors show the mark, as a tooltip and a style sheet for their line edits; an empty
// tip and sheet clear it.
void CCmdWidget::ShowMark(bool bMark) {
    if (m_eView != VIEW_CELL)
        return;
    setToolTip(bMark ? tr("这一行的反斜杠“\\”在运行时会被读作转义符，输入的与这里显示的不同。运行前会询问是否按显示的输入。")
                     : QString());
    setStyleSheet(bMark ? QStringLiteral("QLineEdit { color: #c00000; background: #fff0f0; }") : QString());
}

// Selecting the content lets typing replace it; inputs that are neither a spin box nor a line edit
// only take focus.
void CCmdWidget::FocusInput(QWidget* input) {
    input->setFocus(Qt::OtherFocusReason);
    if (auto* spin = qobject_cast<QSpinBox*>(input))
        spin->selectAll();
    else if (auto* edit = qobject_cast<QLineEdit*>(input))
        edit->selectAll();
}

// Only lines ending in '\n' are read: "Delay 10\nNext" yields one editor, because the text after
// the last newline is never passed on. Lines no editor reads are dropped. The editors have no
// parent, so the caller owns them.
std::vector<CCmdWidget*> CCmdWidget::ParserScript(std::string strText) {
    std::vector<CCmdWidget*> result;
    size_t start = 0;
    for (size_t end = strText.find('\n', start); end != std::string::npos; end = strText.find('\n', start)) {
        if (CCmdWidget* cmd = ParserCmd(strText.substr(start, end - start))) {
            cmd->InitWidgets();
            result.push_back(cmd);
        }
        start = end + 1;
    }
    return result;
}

namespace {

// The kinds of line a cell editor reads, each with its own editor.
enum LINE_KIND {
    // KIND_COUNT sizes CCmdLineReader's table. For and Next share an editor class but get separate
    // slots, so each keeps its own reused editor.
    KIND_DELAY,
    KIND_SAY,
    KIND_BOX,
    KIND_MOVE,
    KIND_GROUP,
    KIND_FOR,
    KIND_NEXT,
    KIND_MOUSE,
    KIND_KEY,
    KIND_COUNT
};

// Returns an unparented, not yet laid-out cell editor; any kind not listed, including KIND_KEY,
// gets a key press editor.
CCmdWidget* NewEditor(int kind) {
    switch (kind) {
    case KIND_DELAY:
        return new CCmdDelayWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_SAY:
        return new CCmdSayStringWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_BOX:
        return new CCmdMessageBoxWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_MOVE:
        return new CCmdMouseMoveWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_GROUP:
        return new CCmdKeyGroupWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_FOR:
    case KIND_NEXT:
        return new CCmdLoopWidget(nullptr, CCmdWidget::VIEW_CELL);
    case KIND_MOUSE:
        return new CCmdMouseClickWidget(nullptr, CCmdWidget::VIEW_CELL);
    default:
        return new CCmdKeyPressWidget(nullptr, CCmdWidget::VIEW_CELL);
    }
}

// The line's fields into the editor that fnEditor gives for its kind; null
// when no editor reads the line. Every field the line's text is made from is
// set, so a reused editor reads a line as a new one does.
CCmdWidget* ReadLine(const std::string& strLine, const std::function<CCmdWidget*(int)>& fnEditor) {
    using LineFormat::Scan;
    // Prefixes are tested in this order and the first match wins; the mouse and keyboard names are
    // tried only after every fixed command.
    if (StartsWith(strLine, "Delay")) {
        auto* cmd = static_cast<CCmdDelayWidget*>(fnEditor(KIND_DELAY));
        // The spin box clamps to its range of 0 to 1000000, so "Delay 2000000" reads as 1000000
        // and is written back as "Delay 1000000".
        cmd->m_pMilliseconds->setValue(Scan(strLine, "Delay %u")[0]);
        return cmd;
    }
    if (StartsWith(strLine, "SayString")) {
        auto* cmd = static_cast<CCmdSayStringWidget*>(fnEditor(KIND_SAY));
        cmd->m_pText->setText(Str(LineFormat::UnquoteText(strLine)));
        return cmd;
    }
    if (StartsWith(strLine, "MessageBox")) {
        auto* cmd = static_cast<CCmdMessageBoxWidget*>(fnEditor(KIND_BOX));
        cmd->m_pText->setText(Str(LineFormat::UnquoteText(strLine)));
        return cmd;
    }
    if (StartsWith(strLine, "MoveTo")) {
        auto* cmd = static_cast<CCmdMouseMoveWidget*>(fnEditor(KIND_MOVE));
        // Both coordinates land in spin boxes ranged -1 to 10000, so values outside that range are
        // clamped.
        const std::vector<int32_t> xy = Scan(strLine, "MoveTo %d, %d");
        cmd->m_pX->setValue(xy[0]);
        cmd->m_pY->setValue(xy[1]);
        return cmd;
    }
    if (StartsWith(strLine, "KeyGroup")) {
        auto* cmd = static_cast<CCmdKeyGroupWidget*>(fnEditor(KIND_GROUP));
        cmd->m_pKey->setKeySequence(KeyText::FromGroupText(Str(LineFormat::UnquoteText(strLine))));
        return cmd;
    }
    if (StartsWith(strLine, "For i = 1 To")) {
        auto* cmd = static_cast<CCmdLoopWidget*>(fnEditor(KIND_FOR));
        // Set explicitly so the editor's state depends only on the line, as the note above
        // ReadLine requires.
        cmd->m_bLoopEnd = false;
        cmd->m_pCount->setValue(Scan(strLine, "For i = 1 To %u")[0]);
        return cmd;
    }
    if (StartsWith(strLine, "Next")) {
        // Next carries no count, and GenerateCmd ignores the count when m_bLoopEnd is set, so the
        // spin box is left untouched.
        auto* cmd = static_cast<CCmdLoopWidget*>(fnEditor(KIND_NEXT));
        cmd->m_bLoopEnd = true;
        return cmd;
    }
    // The matched name's index becomes the combo index; for example "LeftDoubleClick 2" gives
    // action 3 and count 2.
    for (int action = 0; action < 8; ++action) {
        if (!StartsWith(strLine, CMD_MOUSE[action]))
            continue;
        auto* cmd = static_cast<CCmdMouseClickWidget*>(fnEditor(KIND_MOUSE));
        cmd->m_pAction->setCurrentIndex(action);
        cmd->m_pCount->setValue(Scan(strLine, std::string(CMD_MOUSE[action]) + " %u")[0]);
        return cmd;
    }
    for (int action = 0; action < 3; ++action) {
        if (!StartsWith(strLine, CMD_KEYBOARD[action]))
            continue;
        auto* cmd = static_cast<CCmdKeyPressWidget*>(fnEditor(KIND_KEY));
        // Scan gets the line's quoted text for the %q part of the format; the first value it
        // yields is taken as the count.
        const std::string key = LineFormat::Quoted(strLine);
        cmd->m_pAction->setCurrentIndex(action);
        cmd->m_pKey->setKeySequence(KeyText::FromSingleText(Str(LineFormat::UnquoteText(strLine))));
        cmd->m_pCount->setValue(Scan(strLine, std::string(CMD_KEYBOARD[action]) + " \"%q\", %u", key)[0]);
        return cmd;
    }
    // Reached for lines with no known command name, including empty lines.
    return nullptr;
}

// Whether a run reads the text of the editor's line otherwise than the
// editor shows it.
bool ReadsOtherwise(const CCmdWidget* cmd, const std::string& strLine) {
    // Only the four kinds whose lines carry quoted text can be marked; delay, move, mouse and loop
    // lines never are.
    return (qobject_cast<const CCmdKeyPressWidget*>(cmd) || qobject_cast<const CCmdKeyGroupWidget*>(cmd) ||
            qobject_cast<const CCmdSayStringWidget*>(cmd) || qobject_cast<const CCmdMessageBoxWidget*>(cmd)) &&
           LineFormat::HasLoneBackslash(strLine);
}

}  // namespace

// The read line is kept after ReadLine has set the fields, so the kept shown text is what the
// unedited editor generates; the editor is not laid out, and the caller calls InitWidgets.
CCmdWidget* CCmdWidget::ParserCmd(std::string strLine) {
    CCmdWidget* cmd = ReadLine(strLine, NewEditor);
    if (cmd && ReadsOtherwise(cmd, strLine))
        cmd->KeepReadLine(strLine);
    return cmd;
}

// All slots start null; a slot's editor is created the first time a line of that kind is read.
CCmdLineReader::CCmdLineReader() : m_editors(KIND_COUNT) {}

CCmdLineReader::~CCmdLineReader() = default;

// The reused editor's fields are all overwritten by ReadLine, so no value leaks from the previous
// line. For example, "Delay 2000000" gives "Delay 1000000". Nothing is kept on the editor, so the
// mark is reported through pMarked instead.
bool CCmdLineReader::Read(const std::string& strLine, std::string& strShown, bool* pMarked) {
    const CCmdWidget* cmd = ReadLine(strLine, [this](int kind) {
        if (!m_editors[kind])
            m_editors[kind].reset(NewEditor(kind));
        return m_editors[kind].get();
    });
    if (!cmd)
        return false;
    // strShown is written only when a cell editor reads the line; on false it keeps its old value.
    strShown = cmd->GenerateCmd().toUtf8().toStdString();
    if (pMarked)
        *pMarked = ReadsOtherwise(cmd, strLine);
    return true;
}

// Each line ends in '\n', which ParserScript requires, so a generated script reads back whole.
// This writes GenerateCmd, not SavedLine, so kept read lines do not reach the text.
std::string CCmdWidget::GenerateScript(std::vector<CCmdWidget*> vecCmd) {
    QString text;
    for (const CCmdWidget* cmd : vecCmd)
        text += cmd->GenerateCmd() + QLatin1Char('\n');
    return text.toUtf8().toStdString();
}

// Key press ----------------------------------------------------------------

CCmdKeyPressWidget::CCmdKeyPressWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("键盘按键"));
    // Count ranges from 1 to 100 and starts at 1; fixed sizes apply only outside cells.
    m_pCount = NewSpin(this, 1, 100, 1, 1);
    m_pAction = new QComboBox(this);
    m_pAction->addItems({tr("按键"), tr("按下"), tr("弹起")});
    m_pKey = new QKeySequenceEditEx(true, this);
    if (view != VIEW_CELL) {
        m_pCount->setFixedSize(64, 24);
        m_pKey->setFixedSize(100, 24);
        m_pAction->setFixedSize(64, 24);
    }
}

void CCmdKeyPressWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        // The verbs are marked for translation here and translated by tr when the label is built.
        static const char* const verbs[] = {QT_TR_NOOP("按"), QT_TR_NOOP("按下"), QT_TR_NOOP("弹起")};
        // qBound maps an index of -1 (no current item) to 0, so the verb table is never indexed
        // out of range.
        const int action = qBound(0, m_pAction->currentIndex(), 2);
        QHBoxLayout* row = CellRow(this, 5);
        // The label copies the action and count when it is laid out; both inputs are hidden in a
        // cell, so only the key stays editable there.
        row->addWidget(new QLabel(tr("（键盘）%1“").arg(tr(verbs[action])), this));
        row->addWidget(m_pKey);
        row->addWidget(new QLabel(tr("”键，%1次").arg(m_pCount->value()), this));
        m_pCount->hide();
        m_pAction->hide();
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    grid->addWidget(new QLabel(tr("按键"), this), 0, 0);
    grid->addWidget(new QLabel(tr("类型"), this), 0, 1);
    grid->addWidget(new QLabel(tr("执行次数"), this), 0, 2);
    grid->addWidget(m_pKey, 1, 0);
    grid->addWidget(m_pAction, 1, 1);
    grid->addWidget(m_pCount, 1, 2);
    if (m_eView == VIEW_PANE) {
        grid->addWidget(m_pBtnInsert, 2, 2);
    } else {
        grid->addWidget(m_pBtnCancel, 2, 1);
        grid->addWidget(m_pBtnOk, 2, 2);
        FocusInput(m_pKey);
    }
}

QString CCmdKeyPressWidget::GenerateCmd() const {
    // An index of -1 becomes 0, giving "KeyPress".
    const int action = qBound(0, m_pAction->currentIndex(), 2);
    // Joined, not formatted: a key text may itself hold a "%".
    return QLatin1String(CMD_KEYBOARD[action]) + QStringLiteral(" \"") + Quote(KeyText::SingleText(m_pKey->keySequence())) +
           QStringLiteral("\", ") + QString::number(m_pCount->value());
}

// Fields are copied before InitWidgets because the cell labels copy them. The read line is kept
// last, so the clone carries the mark and its kept line.
CCmdWidget* CCmdKeyPressWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdKeyPressWidget(nullptr, view);
    clone->m_pCount->setValue(m_pCount->value());
    clone->m_pKey->setKeySequence(m_pKey->keySequence());
    clone->m_pAction->setCurrentIndex(m_pAction->currentIndex());
    clone->InitWidgets();
    clone->KeepReadLineOf(*this);
    return clone;
}

// Key group ----------------------------------------------------------------

CCmdKeyGroupWidget::CCmdKeyGroupWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("组合按键"));
    m_pKey = new QKeySequenceEditEx(false, this);
}

void CCmdKeyGroupWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        QHBoxLayout* row = CellRow(this, 5);
        row->addWidget(new QLabel(tr("（键盘）按“"), this));
        row->addWidget(m_pKey);
        row->addWidget(new QLabel(tr("”键"), this));
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    if (m_eView == VIEW_PANE) {
        // In the pane, the key input spans three columns, with Insert in the fourth.
        grid->addWidget(m_pKey, 0, 0, 1, 3);
        grid->addWidget(m_pBtnInsert, 0, 3);
    } else {
        grid->addWidget(new QLabel(tr("按键组合"), this), 0, 0);
        grid->addWidget(m_pKey, 1, 0, 1, 2);
        grid->addWidget(m_pBtnCancel, 2, 0);
        grid->addWidget(m_pBtnOk, 2, 1);
        FocusInput(m_pKey);
    }
}

QString CCmdKeyGroupWidget::GenerateCmd() const {
    // Joined, not formatted: a key text may itself hold a "%".
    return QStringLiteral("KeyGroup \"") + Quote(KeyText::GroupText(m_pKey->keySequence())) + QStringLiteral("\"");
}

CCmdWidget* CCmdKeyGroupWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdKeyGroupWidget(nullptr, view);
    clone->m_pKey->setKeySequence(m_pKey->keySequence());
    clone->InitWidgets();
    clone->KeepReadLineOf(*this);
    return clone;
}

// Mouse button -------------------------------------------------------------

CCmdMouseClickWidget::CCmdMouseClickWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    // These fixed sizes apply in every view, cells included.
    setWindowTitle(tr("鼠标按键"));
    m_pCount = NewSpin(this, 1, 100, 1, 1);
    m_pCount->setFixedSize(64, 24);
    m_pAction = new QComboBox(this);
    m_pAction->addItems({tr("左键单击"), tr("右键单击"), tr("中键单击"), tr("左键双击"), tr("左键按下"),
                         tr("左键弹起"), tr("右键按下"), tr("右键弹起")});
    m_pAction->setFixedSize(128, 24);
}

void CCmdMouseClickWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        QHBoxLayout* row = CellRow(this, 3);
        // The label shows the action's display text as of layout; the action combo is hidden, but
        // the count stays editable in the cell.
        row->addWidget(new QLabel(tr("（鼠标）%1，").arg(m_pAction->currentText()), this));
        row->addWidget(m_pCount);
        row->addWidget(new QLabel(tr("次"), this));
        m_pAction->hide();
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    grid->addWidget(new QLabel(tr("鼠标动作"), this), 0, 0, 1, 2);
    grid->addWidget(new QLabel(tr("执行次数"), this), 0, 2);
    grid->addWidget(m_pAction, 1, 0, 1, 2);
    grid->addWidget(m_pCount, 1, 2);
    if (m_eView == VIEW_PANE) {
        grid->addWidget(m_pBtnInsert, 1, 3);
    } else {
        grid->addWidget(m_pBtnCancel, 2, 1);
        grid->addWidget(m_pBtnOk, 2, 2);
        FocusInput(m_pCount);
    }
}

QString CCmdMouseClickWidget::GenerateCmd() const {
    const int action = qBound(0, m_pAction->currentIndex(), 7);
    // For example, index 3 with count 2 gives "LeftDoubleClick 2".
    return QStringLiteral("%1 %2").arg(QLatin1String(CMD_MOUSE[action])).arg(m_pCount->value());
}

// No read line is kept, since ReadsOtherwise never marks a mouse line.
CCmdWidget* CCmdMouseClickWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdMouseClickWidget(nullptr, view);
    clone->m_pCount->setValue(m_pCount->value());
    clone->m_pAction->setCurrentIndex(m_pAction->currentIndex());
    clone->InitWidgets();
    return clone;
}

// Mouse move ---------------------------------------------------------------

CCmdMouseMoveWidget::CCmdMouseMoveWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("鼠标移动"));
    // Coordinates range from -1 to 10000 and start at 0.
    m_pX = NewSpin(this, -1, 10000, 1, 0);
    m_pY = NewSpin(this, -1, 10000, 1, 0);
}

void CCmdMouseMoveWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        QHBoxLayout* row = CellRow(this, 5);
        // In a cell, both coordinates are fixed in the label and their spin boxes are hidden, so a
        // cell cannot change them.
        row->addWidget(new QLabel(tr("（鼠标）移动到（%1，%2）").arg(m_pX->value()).arg(m_pY->value()), this));
        m_pX->hide();
        m_pY->hide();
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    grid->addWidget(new QLabel(tr("鼠标移到 坐标"), this), 0, 0);
    grid->addWidget(m_pX, 1, 0);
    grid->addWidget(m_pY, 1, 1);
    // The location picker button exists only in the pane and dialog views.
    auto* pick = new QPushButton(QIcon(QStringLiteral(":/png/location.png")), tr("取坐标"), this);
    connect(pick, SIGNAL(clicked()), this, SLOT(OnGetLocation()));
    grid->addWidget(pick, 1, 2);
    if (m_eView == VIEW_PANE) {
        grid->addWidget(m_pBtnInsert, 3, 2);
    } else {
        grid->addWidget(m_pBtnCancel, 3, 1);
        grid->addWidget(m_pBtnOk, 3, 2);
        FocusInput(m_pX);
    }
}

QString CCmdMouseMoveWidget::GenerateCmd() const {
    return QStringLiteral("MoveTo %1, %2").arg(m_pX->value()).arg(m_pY->value());
}

CCmdWidget* CCmdMouseMoveWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdMouseMoveWidget(nullptr, view);
    clone->m_pX->setValue(m_pX->value());
    clone->m_pY->setValue(m_pY->value());
    clone->InitWidgets();
    return clone;
}

// Hides the main window and this editor so the screen underneath is visible while picking, seeds
// the picker with the current coordinates, copies the picked point back only on Accepted, then
// shows both windows again.
void CCmdMouseMoveWidget::OnGetLocation() {
    MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
    if (editor)
        editor->hide();
    hide();
    {
        // The inner block ends the picker's life before the windows are shown again.
        auto picker = std::make_shared<CGetLocation>(this);
        picker->show();
        picker->raise();
        picker->activateWindow();
        picker->SetLocation(QPoint(m_pX->value(), m_pY->value()));
        if (CPromptBox::Exec(*picker) == QDialog::Accepted) {
            const QPoint point = picker->GetLocation();
            m_pX->setValue(point.x());
            m_pY->setValue(point.y());
        }
    }
    show();
    if (editor)
        editor->show();
}

// Delay --------------------------------------------------------------------

CCmdDelayWidget::CCmdDelayWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("延时（毫秒）"));
    // Milliseconds range from 0 to 1000000, step by 1000 and start at 1000.
    m_pMilliseconds = NewSpin(this, 0, 1000000, 1000, 1000);
}

void CCmdDelayWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        QHBoxLayout* row = CellRow(this, 3);
        row->addWidget(new QLabel(tr("延时"), this));
        row->addWidget(m_pMilliseconds);
        row->addWidget(new QLabel(tr("毫秒"), this));
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    grid->addWidget(m_pMilliseconds, 0, 0, 1, 3);
    if (m_eView == VIEW_PANE) {
        grid->addWidget(m_pBtnInsert, 0, 3);
    } else {
        grid->addWidget(m_pBtnCancel, 1, 1);
        grid->addWidget(m_pBtnOk, 1, 2);
        FocusInput(m_pMilliseconds);
    }
}

QString CCmdDelayWidget::GenerateCmd() const { return QStringLiteral("Delay %1").arg(m_pMilliseconds->value()); }

CCmdWidget* CCmdDelayWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdDelayWidget(nullptr, view);
    clone->m_pMilliseconds->setValue(m_pMilliseconds->value());
    clone->InitWidgets();
    return clone;
}

// Say string and message box -----------------------------------------------

namespace {

// Shared by both text editors. Only the buttons of the given view are used, so the null buttons of
// other views are never added.
void TextLayout(CCmdWidget* owner, CCmdWidget::VIEW_TYPE view, QLineEdit* text, QPushButton* insert,
                QPushButton* cancel, QPushButton* ok, const QString& before, const QString& after) {
    if (view == CCmdWidget::VIEW_CELL) {
        QHBoxLayout* row = CellRow(owner, 5);
        row->addWidget(new QLabel(before, owner));
        row->addWidget(text);
        row->addWidget(new QLabel(after, owner));
        return;
    }
    QGridLayout* grid = Grid(owner, view);
    grid->addWidget(text, 0, 0, 1, 3);
    if (view == CCmdWidget::VIEW_PANE) {
        grid->addWidget(insert, 0, 3);
    } else {
        grid->addWidget(cancel, 1, 1);
        grid->addWidget(ok, 1, 2);
    }
}

}  // namespace

CCmdSayStringWidget::CCmdSayStringWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("输入文本"));
    m_pText = new QLineEdit(this);
}

void CCmdSayStringWidget::InitWidgets() {
    // TextLayout does not set focus, so dialogs focus the text here.
    TextLayout(this, m_eView, m_pText, m_pBtnInsert, m_pBtnCancel, m_pBtnOk, tr("输入文本“"), tr("”"));
    if (m_eView == VIEW_DIALOG)
        FocusInput(m_pText);
}

// For example, text abc gives SayString "abc", with the text passed through Quote.
QString CCmdSayStringWidget::GenerateCmd() const { return QuotedLine("SayString", m_pText->text()); }

CCmdWidget* CCmdSayStringWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdSayStringWidget(nullptr, view);
    clone->m_pText->setText(m_pText->text());
    clone->InitWidgets();
    clone->KeepReadLineOf(*this);
    return clone;
}

CCmdMessageBoxWidget::CCmdMessageBoxWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("窗口提示"));
    m_pText = new QLineEdit(this);
}

void CCmdMessageBoxWidget::InitWidgets() {
    TextLayout(this, m_eView, m_pText, m_pBtnInsert, m_pBtnCancel, m_pBtnOk, tr("弹出窗口“"), tr("”"));
    if (m_eView == VIEW_DIALOG)
        FocusInput(m_pText);
}

QString CCmdMessageBoxWidget::GenerateCmd() const { return QuotedLine("MessageBox", m_pText->text()); }

CCmdWidget* CCmdMessageBoxWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdMessageBoxWidget(nullptr, view);
    clone->m_pText->setText(m_pText->text());
    clone->InitWidgets();
    clone->KeepReadLineOf(*this);
    return clone;
}

// Loop ---------------------------------------------------------------------

CCmdLoopWidget::CCmdLoopWidget(QWidget* parent, VIEW_TYPE view) : CCmdWidget(parent, view) {
    setWindowTitle(tr("循环执行"));
    // The loop count ranges from 0 to 1000000 and starts at 10.
    m_pCount = NewSpin(this, 0, 1000000, 1, 10);
}

void CCmdLoopWidget::InitWidgets() {
    if (m_eView == VIEW_CELL) {
        // A Next cell shows only a label; its count is hidden.
        if (m_bLoopEnd) {
            QHBoxLayout* row = CellRow(this, 5);
            row->addWidget(new QLabel(tr("循环结束"), this));
            m_pCount->hide();
            return;
        }
        QHBoxLayout* row = CellRow(this, 3);
        row->addWidget(new QLabel(tr("循环"), this));
        row->addWidget(m_pCount);
        row->addWidget(new QLabel(tr("次"), this));
        return;
    }
    // The pane uses a single row with zero margins instead of the grid.
    if (m_eView == VIEW_PANE) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addWidget(new QLabel(tr("循环执行"), this));
        row->addWidget(m_pCount);
        row->addWidget(new QLabel(tr("次"), this));
        row->addWidget(m_pBtnInsert);
        return;
    }
    QGridLayout* grid = Grid(this, m_eView);
    grid->addWidget(new QLabel(tr("循环执行"), this), 0, 0);
    grid->addWidget(m_pCount, 0, 1);
    grid->addWidget(new QLabel(tr("次"), this), 0, 2);
    grid->addWidget(m_pBtnCancel, 1, 1);
    grid->addWidget(m_pBtnOk, 1, 2);
    FocusInput(m_pCount);
}

QString CCmdLoopWidget::GenerateCmd() const {
    if (m_bLoopEnd)
        return QStringLiteral("Next");
    // For example, a count of 10 gives "For i = 1 To 10".
    return QStringLiteral("For i = 1 To %1").arg(m_pCount->value());
}

CCmdWidget* CCmdLoopWidget::Clone(VIEW_TYPE view) const {
    auto* clone = new CCmdLoopWidget(nullptr, view);
    clone->m_bLoopEnd = m_bLoopEnd;
    clone->m_pCount->setValue(m_pCount->value());
    clone->InitWidgets();
    return clone;
}

CCmdLoopWidget* CCmdLoopWidget::GetCmdLoopWidgetEnd() const {
    // Always a cell editor without a parent, so the caller owns it; the count is copied even
    // though Next writes none.
    auto* end = new CCmdLoopWidget(nullptr, VIEW_CELL);
    end->m_bLoopEnd = true;
    end->m_pCount->setValue(m_pCount->value());
    end->InitWidgets();
    return end;
}

// Pane frame ---------------------------------------------------------------

CCmdPane::CCmdPane(QWidget* parent, QWidget* content) : QWidget(parent) {
    // The object name is what the "#CCmdPane" style-sheet selector matches, so the white rounded
    // background applies to the frame and not to its children.
    setObjectName(QStringLiteral("CCmdPane"));
    m_pBtnFold = new QPushButton(QIcon(QStringLiteral(":/png/panehide.png")), QString(), this);
    m_pBtnFold->setIconSize(QSize(20, 20));
    m_pBtnFold->setCheckable(true);
    m_pBtnFold->setStyleSheet(QStringLiteral("QPushButton { border-style: outset; }"));

    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(content->windowTitle(), this));
    head->addStretch();
    head->addWidget(m_pBtnFold);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(5);
    outer->addLayout(head);
    outer->addWidget(line);
    outer->addWidget(content);

    // Connected in this order so Qt hides the content before OnHide runs, and OnHide's sizeHint
    // then reflects the folded state.
    connect(m_pBtnFold, SIGNAL(toggled(bool)), content, SLOT(setHidden(bool)));
    connect(m_pBtnFold, SIGNAL(toggled(bool)), this, SLOT(OnHide(bool)));
    setStyleSheet(QStringLiteral("#CCmdPane { background-color: white; border-radius: 5px; }"));
    // The height is fixed to the current size hint; OnHide refits it each time the pane folds or
    // unfolds.
    setFixedHeight(sizeHint().height());
}

void CCmdPane::OnHide(bool bHidden) {
    m_pBtnFold->setIcon(QIcon(QString::fromLatin1(bHidden ? ":/png/paneshow.png" : ":/png/panehide.png")));
    setFixedHeight(sizeHint().height());
}

// A plain QWidget subclass draws no style-sheet background unless it paints PE_Widget itself;
// without this, the pane's white background would not appear.
void CCmdPane::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
