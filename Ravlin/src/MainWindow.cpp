#include "MainWindow.h"

#include "About.h"
#include "CmdWidget.h"
#include "DiskWatch.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "LineFormat.h"
#include "Logger.h"
#include "LoneBackslash.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "RowModel.h"
#include "Setting.h"
#include "ui_MainWindow.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

VelmarLua::CMacro* MacroOfItem(const QTableWidgetItem* item) {
    return item ? static_cast<VelmarLua::CMacro*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// How long after an edit the table is compared with its text.
const int MARK_DELAY_MS = 200;

// A deletion of more runs of rows than this, or an undo or redo of more
// edits, gives the cells back first.
const size_t MANY_RUNS = 16;

size_t RunCount(const std::set<int>& rows) {
    size_t runs = 0;
    int last = -2;
    for (int row : rows) {
        if (row != last + 1)
            ++runs;
        last = row;
    }
    return runs;
}

// An edit of a group replayed on the table: the line it puts in.
SRowLine LineOfAction(const CActionData& action) {
    SRowLine line;
    if (const auto* cell = qobject_cast<const CCmdWidget*>(action.m_pWidget.get())) {
        // A cell goes in as its text, unless only a copy of it keeps its line.
        if (!TextOfCell(*cell, &line.text))
            line.pCell = cell;
    } else {
        line.text = {action.m_strLine, action.m_strShown, action.m_bKept};
    }
    return line;
}

}  // namespace

QRect FitOnScreen(const QRect& wanted, const QMargins& frame, const QRect& available) {
    const int roomW = available.width() - frame.left() - frame.right();
    const int roomH = available.height() - frame.top() - frame.bottom();
    const int w = std::max(1, std::min(wanted.width(), roomW));
    const int h = std::max(1, std::min(wanted.height(), roomH));
    const int minX = available.left() + frame.left();
    const int minY = available.top() + frame.top();
    const int x = std::max(minX, std::min(wanted.x(), minX + roomW - w));
    const int y = std::max(minY, std::min(wanted.y(), minY + roomH - h));
    return QRect(x, y, w, h);
}

MainWindow::MainWindow(QWidget* parent)
    : CRavlinFrame(parent), ui(new Ui::MainWindow), m_pLineReader(std::make_unique<CCmdLineReader>()) {
    m_bAlter = true;
    m_bRename = false;
    ui->setupUi(this);
    m_pRows = new CRowModel(ui->tableWidgetCmdList, this);
    connect(m_pRows, &CRowModel::signalCellEdited, this, &MainWindow::LookAtMarkSoon);
    // The edit mark is looked at after an edit, not on a clock: an idle
    // window wakes for nothing.
    m_pMarkTimer = new QTimer(this);
    m_pMarkTimer->setSingleShot(true);
    m_pMarkTimer->setInterval(MARK_DELAY_MS);
    connect(m_pMarkTimer, SIGNAL(timeout()), this, SLOT(OnUpdateCmdUI()));
    QScrollBar* scroll = ui->tableWidgetCmdList->verticalScrollBar();
    // An edit of the rows makes the cells once, when it is done.
    auto shown = [this] {
        if (!m_pRows->Working())
            m_pRows->MakeShownCells();
    };
    connect(scroll, &QScrollBar::valueChanged, this, shown);
    connect(scroll, &QScrollBar::rangeChanged, this, shown);
    // The inner main windows are plain children, not windows of their own.
    ui->centralWidget->setWindowFlags(Qt::Widget);
    ui->dockWidgetScriptList->setWindowFlags(Qt::Widget);
    ui->tableWidgetCmdList->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_pRows->FitNumbers();
    ui->dockWidgetA->setTitleBarWidget(new QWidget(ui->dockWidgetA));
    ui->dockWidgetB->setTitleBarWidget(new QWidget(ui->dockWidgetB));
    ui->tableWidgetScript->setColumnWidth(0, 25);
    ui->tableWidgetScript->setColumnWidth(1, 130);
    ui->tableWidgetScript->setColumnWidth(2, 10);
    ui->tableWidgetScript->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->actionAbout->setMenuRole(QAction::AboutRole);
    ui->actionStop->setEnabled(false);
    m_pActionRun = ui->actionRun;
    m_pActionStop = ui->actionStop;
    m_pListScript = ui->tableWidgetScript;

    InitCmdPane();
    InitListScript();

    ui->dockWidgetA->setFixedWidth(ui->scrollArea->sizeHint().width() + 15);
    connect(this, SIGNAL(signalSaveSilent()), this, SLOT(OnSave()));
    connect(&m_actionStore, SIGNAL(signalState(bool, bool)), this, SLOT(OnState(bool, bool)));
    connect(&m_actionStore, SIGNAL(signalAction(bool, CActionData)), this, SLOT(OnAction(bool, CActionData)));
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusRow(now); });

    m_pTempMacro = std::make_shared<VelmarLua::CMacroText>();
    m_pTempMacro->GenerateMacroID();
    m_pTempMacro->set_macro_name(tr("无标题").toUtf8().toStdString());
    m_pTempMacro->set_file_path(QFile::encodeName(MACRO_MGR.m_strFolder + QStringLiteral("temp.dat")).toStdString());
    // A scratch file that cannot be written shows at its first save.
    errno = 0;
    if (m_pTempMacro->WriteFile(std::string()) == 0)
        RVLOG_WARN("cannot write the scratch script %s: %s", m_pTempMacro->file_path().c_str(),
                   std::strerror(errno != 0 ? errno : EIO));
    GLOBAL_VAL.m_pCurtMacro = m_pTempMacro.get();
    RVClient::CRVRunHelper::SMacroSimple info;
    if (!RVClient::CRVRunHelper::GetInstance().AddMacro(m_pTempMacro->file_path(), 0, info))
        RVLOG_WARN("the engine did not take the scratch script %s", m_pTempMacro->file_path().c_str());

    m_pDiskWatch = new CDiskWatch(this);
    FitToScreen();
}

MainWindow::~MainWindow() {
    // The widgets going below move the focus; this window is no longer one to act on it.
    disconnect(m_focusWatch);
    // The table and its cells go while the window they report to is whole.
    disconnect(ui->tableWidgetCmdList->verticalScrollBar(), nullptr, this, nullptr);
    delete ui->tableWidgetCmdList;
    ui->tableWidgetCmdList = nullptr;
    if (GLOBAL_VAL.m_pCurtMacro == m_pTempMacro.get())
        GLOBAL_VAL.m_pCurtMacro = nullptr;
    delete ui;
}

void MainWindow::InitCmdPane() {
    CCmdWidget* editors[] = {
        new CCmdKeyPressWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdKeyGroupWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdMouseClickWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdMouseMoveWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdDelayWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdSayStringWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdMessageBoxWidget(nullptr, CCmdWidget::VIEW_PANE),
        new CCmdLoopWidget(nullptr, CCmdWidget::VIEW_PANE),
    };
    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    for (CCmdWidget* editor : editors) {
        editor->InitWidgets();
        layout->addWidget(new CCmdPane(ui->widgetCmdPane, editor));
        connect(editor->GetInsertButton(), SIGNAL(clicked()), this, SLOT(OnCmdInsert()));
    }
    layout->addStretch();
    ui->widgetCmdPane->setLayout(layout);
}

void MainWindow::InitListScript() {
    connect(ui->tableWidgetScript->model(), SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)), this,
            SLOT(OnRenameFinish(QModelIndex, QModelIndex, QVector<int>)));
    connect(ui->tableWidgetScript->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { EndRename(); });
    for (const auto& group : MACRO_MGR.GetFileList())
        for (const auto& macro : *group.second)
            InsertScriptItem(macro.get(), ui->tableWidgetScript->rowCount());
    ui->tableWidgetScript->setIconSize(QSize(20, 20));
}

void MainWindow::InsertScriptItem(VelmarLua::CMacro* pMacro, int row) {
    const QString name = QString::fromUtf8(pMacro->macro_name().c_str());
    auto* item = new QTableWidgetItem(name);
    item->setToolTip(name);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(pMacro)));
    ui->tableWidgetScript->insertRow(row);
    ui->tableWidgetScript->setItem(row, 1, item);
    ui->tableWidgetScript->setItem(row, 2, new QTableWidgetItem);
    UpdateRowIcon(row);
}

void MainWindow::ForgetMacro(VelmarLua::CMacro* pMacro) {
    if (m_pRenaming == pMacro)
        EndRename();
    // The current script goes: the empty scratch script is shown, never a
    // neighbour of the removed row.
    if (GLOBAL_VAL.m_pCurtMacro == pMacro) {
        m_pTempMacro->m_strScript.clear();
        GLOBAL_VAL.m_pCurtMacro = m_pTempMacro.get();
        UpdateCmdList();
    }
    QTableWidget* list = ui->tableWidgetScript;
    m_bDroppingRows = true;
    bool removed = false;
    for (int row = list->rowCount() - 1; row >= 0; --row) {
        if (MacroOfItem(list->item(row, 1)) == pMacro) {
            list->removeRow(row);
            removed = true;
        }
    }
    if (removed) {
        const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
        const int row = current ? GetIndexByMacroID(current->macro_id()) : -1;
        list->clearSelection();
        if (row == -1)
            list->setCurrentItem(nullptr);
        else
            list->setCurrentCell(row, 1);
    }
    m_bDroppingRows = false;
}

CCmdWidget* MainWindow::CmdAt(int row) { return m_pRows->CmdAt(row); }

void MainWindow::LookAtMarkSoon() { m_pMarkTimer->start(); }

std::string MainWindow::TableText() const { return m_pRows->TableText(); }

void MainWindow::UpdateCmdList() {
    VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (!current)
        return;
    CRowModel::CWork work(*m_pRows);
    m_pDiskWatch->BeforeShow(dynamic_cast<VelmarLua::CMacroText*>(current));
    std::vector<SViewLine> lines;
    if (auto* text = dynamic_cast<VelmarLua::CMacroText*>(current))
        lines = ViewOf(text->m_strScript, *m_pLineReader).lines;
    // Rows keep their lines; cells are made for the rows in view.
    m_pRows->Load(lines);
    m_strShown = TableText();
    TakeLoneBackslashAnswers();
    m_actionStore.Clear();
    UpdateEditable();
    AfterRowsChanged(0);
    UpdateAlterFlag(false);
    m_pDiskWatch->Watch();
    // The title last: the window manager shows it at once, and it names the
    // script only once the table and the list show it too.
    setWindowTitle(tr("Ravlin-%1").arg(QString::fromUtf8(current->macro_name().c_str())));
}

bool MainWindow::FollowDisk(bool* pAsked, bool bWrite) { return m_pDiskWatch->Follow(pAsked, bWrite); }

void MainWindow::AfterRowsChanged(int row) {
    m_pRows->Recolor(row);
    m_pRows->MakeShownCells();
    m_pRows->FitNumbers();
    ui->tableWidgetCmdList->setFocus();
    LookAtMarkSoon();
}

void MainWindow::UpdateAlterFlag(bool bAlter) {
    VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (current == m_pTempMacro.get()) {
        m_bAlter = ui->tableWidgetCmdList->rowCount() > 1;
        return;
    }
    m_bAlter = bAlter;
    ui->actionSave->setEnabled(bAlter && IsEditable());
    if (!current)
        return;
    const int row = GetIndexByMacroID(current->macro_id());
    if (row != -1)
        if (QTableWidgetItem* mark = ui->tableWidgetScript->item(row, 2))
            mark->setText(bAlter ? QStringLiteral("*") : QString());
}

bool MainWindow::IsEditable() const {
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    return current && current->m_eRunningStatus == RVClient::RUNNING_STATUS_STOPPED;
}

// Locked (running or paused) tables take no edit at all: no insertion, no
// undo or redo, no save; after the run each returns to its own state.
void MainWindow::UpdateEditable() {
    const bool editable = IsEditable();
    const bool scratch = GLOBAL_VAL.m_pCurtMacro == m_pTempMacro.get();
    ui->actionSave->setEnabled(editable && (scratch || m_bAlter));
    ui->actionUndo->setEnabled(editable && m_actionStore.CanUndo());
    ui->actionRedo->setEnabled(editable && m_actionStore.CanRedo());
    for (CCmdWidget* editor : ui->widgetCmdPane->findChildren<CCmdWidget*>())
        if (QPushButton* insert = editor->GetInsertButton())
            insert->setEnabled(editable);
    ui->tableWidgetCmdList->setEnabled(editable);
    if (!editable)
        for (const QTableWidgetSelectionRange& range : ui->tableWidgetCmdList->selectedRanges())
            ui->tableWidgetCmdList->setRangeSelected(range, false);
    emit ui->tableWidgetCmdList->itemSelectionChanged();
}

bool MainWindow::CheckAlter() {
    // The table may be left now: the answers of the rows that show the file
    // stay with its lines.
    KeepLoneBackslashAnswers();
    if (!m_bAlter)
        return true;
    const QMessageBox::StandardButton answer =
        CPromptBox::Question(ui->tableWidgetScript, tr("保存脚本"), tr("当前脚本已修改，是否保存？"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        m_bSaveCancelled = false;
        ui->actionSave->trigger();
        // A name box cancelled while saving the scratch script keeps it and
        // its edits current.
        return !m_bSaveCancelled;
    }
    if (answer == QMessageBox::No) {
        UpdateAlterFlag(false);
        return true;
    }
    return false;
}

void MainWindow::OnSignalActive() {
    CRavlinFrame::OnSignalActive();
    GLOBAL_SET.m_bNormal = true;
    UpdateCmdList();
}

void MainWindow::OnItemSelectionChanged() {
    CRavlinFrame::OnItemSelectionChanged();
    const int row = ui->tableWidgetScript->currentRow();
    if (row == -1 || m_bDroppingRows)
        return;
    VelmarLua::CMacro* macro = MacroOfItem(ui->tableWidgetScript->item(row, 1));
    if (macro && macro != GLOBAL_VAL.m_pCurtMacro) {
        if (!CheckAlter()) {
            // The list shows the script that stays current, now and after
            // the click that began the switch has ended.
            ShowCurrentInList();
            QMetaObject::invokeMethod(this, &MainWindow::ShowCurrentInList, Qt::QueuedConnection);
            return;
        }
        GLOBAL_VAL.m_pCurtMacro = macro;
        UpdateCmdList();
    }
    ui->tableWidgetScript->setFocus();
}

void MainWindow::ShowCurrentInList() {
    QTableWidget* list = ui->tableWidgetScript;
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    const int row = current ? GetIndexByMacroID(current->macro_id()) : -1;
    if (row == list->currentRow() && (row == -1 || list->item(row, 1)->isSelected()))
        return;
    if (row == -1) {
        list->clearSelection();
        list->setCurrentItem(nullptr);
    } else {
        list->setCurrentCell(row, 1, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void MainWindow::OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) {
    CRavlinFrame::OnSignalStatusUpdate(strMacroID, dwThreadID, eStatus);
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (current && current->macro_id() == strMacroID) {
        UpdateEditable();
        // A change of its file during the run is taken now.
        if (eStatus == RVClient::RUNNING_STATUS_STOPPED)
            m_pDiskWatch->LookSoon();
    }
}

void MainWindow::OnItemCmdSelectionChanged() {
    bool lineSelected = false;
    const int endRow = ui->tableWidgetCmdList->rowCount() - 1;
    for (const QTableWidgetSelectionRange& range : ui->tableWidgetCmdList->selectedRanges())
        if (range.topRow() < endRow)
            lineSelected = true;
    ui->actionAlter->setEnabled(lineSelected);
    ui->actionUp->setEnabled(lineSelected);
    ui->actionDown->setEnabled(lineSelected);
    ui->actionCDel->setEnabled(lineSelected);
}

int MainWindow::HiddenLineCount() const {
    const auto* current = dynamic_cast<const VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    return current ? ViewOf(current->m_strScript, *m_pLineReader).nHidden : 0;
}

void MainWindow::ShowFailure(const QString& title, const QString& what, const QString& reason) {
    CPromptBox::Warning(this, title, what + QStringLiteral("\n\n") + reason);
}

// Writes only what the user changed in the editor. A failed write keeps the
// edits, the "*" and the stored text as they were; the caller learns of it
// through m_bSaveCancelled.
void MainWindow::OnSave() {
    m_bSaveCancelled = false;
    m_bSaveAsked = false;
    if (!ui->actionSave->isEnabled()) {
        // A locked table's edits cannot be saved now: they are not saved.
        m_bSaveCancelled = m_bAlter;
        return;
    }
    const bool scratch = GLOBAL_VAL.m_pCurtMacro == m_pTempMacro.get();
    // The file was made by this save: there is no earlier file to speak of.
    bool fresh = false;
    if (sender() == ui->actionSave && scratch) {
        QString name = tr("新建脚本");
        m_bSaveAsked = true;
        if (!CPromptBox::GetText(nullptr, tr("保存脚本"), tr("输入脚本名称"), name)) {
            m_bSaveCancelled = true;
            return;
        }
        QString error;
        VelmarLua::CMacro* created = MACRO_MGR.NewMacro(name, &error);
        if (!created) {
            m_bSaveAsked = true;
            ShowFailure(tr("保存脚本"), tr("无法创建脚本文件，脚本没有保存。"), error);
            m_bSaveCancelled = true;
            return;
        }
        GLOBAL_VAL.m_pCurtMacro = created;
        InsertScriptItem(created, 0);
        setWindowTitle(tr("Ravlin-%1").arg(QString::fromUtf8(created->macro_name().c_str())));
        m_pDiskWatch->Watch();
        fresh = true;
    } else if (!scratch && TableText() == m_strShown) {
        UpdateAlterFlag(false);
        return;
    } else {
        // Another program's change or deletion is written over only when
        // the user says so; else the edits stay in the window.
        bool asked = false;
        const bool follow = FollowDisk(&asked);
        m_bSaveAsked = asked;
        if (!follow) {
            m_bSaveCancelled = true;
            return;
        }
    }
    const std::string text = TableText();
    auto* current = dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    // A scratch file that could not be written is written now: the engine
    // runs the file.
    const bool missing = current == m_pTempMacro.get() &&
                         ::access(current->file_path().c_str(), R_OK) != 0;
    if (current && (text != current->m_strScript || missing)) {
        const int hidden = current == m_pTempMacro.get() ? 0 : HiddenLineCount();
        m_bSaveAsked = m_bSaveAsked || hidden > 0;
        if (hidden > 0 &&
            CPromptBox::Question(this, tr("保存脚本"),
                                 tr("脚本“%1”的文件中有 %2 行命令编辑器无法显示，保存会删除这些行。\n"
                                    "要保存并删除这些行吗？选“否”保留文件不变。")
                                     .arg(QString::fromUtf8(current->macro_name().c_str()))
                                     .arg(hidden),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            m_bSaveCancelled = true;
            return;
        }
        // The file may have changed while the box was open.
        if (hidden > 0 && !FollowDisk()) {
            m_bSaveCancelled = true;
            return;
        }
        const std::string before = current->m_strScript;
        current->m_strScript = text;
        QString error;
        bool kept = true;
        if (!CMacroMgr::SaveMacro(current, &error, &kept)) {
            current->m_strScript = before;
            m_bSaveAsked = true;
            const QString name = QString::fromUtf8(current->macro_name().c_str());
            QString what = tr("无法写入脚本“%1”，修改没有保存。").arg(name);
            if (!fresh && !missing)
                what += QLatin1Char('\n') +
                        (kept ? tr("原来的文件没有改动。") : tr("原来的文件可能已损坏，请检查文件。"));
            ShowFailure(tr("保存脚本"), what, error);
            m_bSaveCancelled = true;
            return;
        }
    }
    m_strShown = text;
    m_pDiskWatch->Saved();
    m_pRows->Saved();
    UpdateAlterFlag(false);
}

const VelmarLua::CMacroText* MainWindow::KeptLines(std::vector<int>* rows, std::vector<size_t>* lines) const {
    const auto* current = dynamic_cast<const VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    if (!current)
        return nullptr;
    *lines = LoneBackslashLines(current->m_strScript);
    if (lines->empty()) {
        rows->clear();
        return current;
    }
    if (TableText() != m_strShown)
        return nullptr;
    *rows = m_pRows->KeptRows();
    return rows->size() == lines->size() ? current : nullptr;
}

void MainWindow::KeepLoneBackslashAnswers() {
    std::vector<int> rows;
    std::vector<size_t> lines;
    const VelmarLua::CMacroText* current = KeptLines(&rows, &lines);
    if (!current)
        return;
    std::set<size_t> answered;
    for (size_t i = 0; i < rows.size(); ++i)
        if (m_pRows->IsAnswered(rows[i]))
            answered.insert(lines[i]);
    KeepLoneBackslashesAnsweredNo(*current, answered);
}

void MainWindow::TakeLoneBackslashAnswers() {
    const auto* current = dynamic_cast<const VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    const std::set<size_t> answered = current ? LoneBackslashesAnsweredNo(*current) : std::set<size_t>();
    std::vector<int> rows;
    std::vector<size_t> lines;
    // Without answers kept there is nothing to take: rows loaded anew have none.
    if (answered.empty() || !KeptLines(&rows, &lines))
        return;
    for (size_t i = 0; i < rows.size(); ++i)
        m_pRows->SetAnswered(rows[i], answered.count(lines[i]) != 0);
}

void MainWindow::ClearLoneBackslashMarks() {
    // The rows now write the file's new lines: a table without edits is
    // still the file's.
    const bool edited = TableText() != m_strShown;
    m_pRows->ClearLoneBackslashMarks();
    if (!edited)
        m_strShown = TableText();
}

void MainWindow::OnNew() {
    if (!CheckAlter())
        return;
    QString error;
    VelmarLua::CMacro* macro = MACRO_MGR.NewMacro(QString(), &error);
    if (!macro) {
        ShowFailure(tr("新建脚本"), tr("无法创建新脚本的文件。"), error);
        return;
    }
    GLOBAL_VAL.m_pCurtMacro = macro;
    InsertScriptItem(macro, 0);
    UpdateCmdList();
    ui->tableWidgetScript->selectRow(0);
}

void MainWindow::OnRename() {
    const int row = ui->tableWidgetScript->currentRow();
    QTableWidgetItem* item = ui->tableWidgetScript->item(row, 1);
    if (!item)
        return;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_bRename = true;
    m_pRenaming = MacroOfItem(item);
    ui->tableWidgetScript->editItem(item);
}

// A new name reaches the item when the user finishes editing it, wherever
// the pointer is; other changes of the row (its icon) are not the rename.
void MainWindow::OnRenameFinish(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
    Q_UNUSED(topLeft);
    if (!m_bRename || (!roles.isEmpty() && !roles.contains(Qt::EditRole) && !roles.contains(Qt::DisplayRole)))
        return;
    QTableWidgetItem* item = ui->tableWidgetScript->item(bottomRight.row(), 1);
    VelmarLua::CMacro* macro = MacroOfItem(item);
    if (!macro || macro != m_pRenaming)
        return;
    QString name = item->text();
    EndRename();
    const QString oldName = QString::fromUtf8(macro->macro_name().c_str());
    if (name.isEmpty() || name == oldName) {
        item->setText(oldName);
        return;
    }
    const QString wanted = name;
    QString error;
    if (MACRO_MGR.RenameMacro(macro, name, &error)) {
        item->setText(name);
        item->setToolTip(name);
        if (macro == GLOBAL_VAL.m_pCurtMacro) {
            setWindowTitle(tr("Ravlin-%1").arg(QString::fromUtf8(macro->macro_name().c_str())));
            m_pDiskWatch->Watch();
        }
        return;
    }
    item->setText(oldName);
    ShowFailure(tr("重命名脚本"), tr("无法将脚本“%1”重命名为“%2”。").arg(oldName, wanted), error);
}

// The name's editor closed: a name that did not change the item (the
// editing was cancelled) ends the rename too.
void MainWindow::EndRename() {
    if (!m_bRename)
        return;
    m_bRename = false;
    QTableWidget* list = ui->tableWidgetScript;
    for (int row = 0; row < list->rowCount(); ++row) {
        QTableWidgetItem* item = list->item(row, 1);
        if (item && MacroOfItem(item) == m_pRenaming)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    m_pRenaming = nullptr;
}

void MainWindow::OnScriptDel() {
    if (CPromptBox::Question(ui->tableWidgetScript, tr("删除当前选项"), tr("删除所选定的项目，您确认吗？"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) != QMessageBox::Ok)
        return;
    std::vector<std::pair<int, VelmarLua::CMacro*>> doomed;
    for (const QTableWidgetSelectionRange& range : ui->tableWidgetScript->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row) {
            VelmarLua::CMacro* macro = MacroOfItem(ui->tableWidgetScript->item(row, 1));
            if (!macro)
                continue;
            if (macro->m_eRunningStatus == RVClient::RUNNING_STATUS_STOPPED) {
                doomed.emplace_back(row, macro);
            } else {
                CPromptBox::Warning(ui->tableWidgetScript, tr("删除当前选项"),
                                    tr("脚本“%1”正在运行，请停止后再删除！")
                                        .arg(QString::fromUtf8(macro->macro_name().c_str())));
            }
        }
    }
    // A deleted script leaves both lists through ForgetMacro (and the current
    // one gives way to the scratch script); one whose file stays is kept.
    std::sort(doomed.begin(), doomed.end());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        const QString name = QString::fromUtf8(it->second->macro_name().c_str());
        QString error;
        if (!MACRO_MGR.DelMacro(it->second, &error))
            ShowFailure(tr("删除当前选项"), tr("无法删除脚本“%1”，脚本仍然保留。").arg(name), error);
    }
}

void MainWindow::OnListScriptMenu(QPoint point) {
    if (!ui->tableWidgetScript->itemAt(point))
        return;
    QMenu menu;
    menu.addAction(ui->actionRename);
    menu.addAction(ui->actionSDel);
    menu.exec(QCursor::pos());
}

void MainWindow::OnListCmdMenu(QPoint point) {
    if (!ui->tableWidgetCmdList->itemAt(point))
        return;
    QMenu menu;
    menu.addAction(ui->actionAlter);
    menu.addSeparator();
    menu.addAction(ui->actionUp);
    menu.addAction(ui->actionDown);
    menu.addSeparator();
    menu.addAction(ui->actionRedo);
    menu.addAction(ui->actionUndo);
    menu.addSeparator();
    menu.addAction(ui->actionCDel);
    menu.exec(QCursor::pos());
}

void MainWindow::OnSetting() { ShowSettingDialog(this); }

void MainWindow::OnShowMini() {
    if (!CheckAlter())
        return;
    hide();
    if (CMyScriptList* mini = GLOBAL_VAL.m_pMiniWnd)
        emit mini->signalActive();
}

void MainWindow::OnAbout() {
    CAbout about(this);
    CPromptBox::Exec(about);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (CheckAlter())
        event->accept();
    else
        event->ignore();
}

void MainWindow::OnCmdInsert() {
    QTableWidget* table = ui->tableWidgetCmdList;
    auto* button = qobject_cast<QWidget*>(sender());
    auto* editor = button ? qobject_cast<CCmdWidget*>(button->parentWidget()) : nullptr;
    if (!editor || !IsEditable())
        return;
    CRowModel::CWork work(*m_pRows);
    const int row = table->currentRow();
    CCmdWidget* line = editor->Clone(CCmdWidget::VIEW_CELL);
    m_pRows->InsertCell(row, line);
    const int placed = row < 0 ? table->rowCount() - 2 : row;
    m_actionStore.Add(CActionData(placed, CActionData::ACTION_INSERT, line->Clone(CCmdWidget::VIEW_CELL)), false);
    if (auto* loop = qobject_cast<CCmdLoopWidget*>(line); loop && !loop->m_bLoopEnd) {
        const int row2 = table->currentRow();
        CCmdLoopWidget* end = loop->GetCmdLoopWidgetEnd();
        m_pRows->InsertCell(row2, end);
        const int placed2 = row2 < 0 ? table->rowCount() - 2 : row2;
        m_actionStore.Add(CActionData(placed2, CActionData::ACTION_INSERT, end->Clone(CCmdWidget::VIEW_CELL)), false);
    }
    m_actionStore.Save();
    AfterRowsChanged(row < 0 ? 0 : row);
}

void MainWindow::OnAlter() {
    if (!ui->actionAlter->isEnabled())
        return;
    const QList<QTableWidgetSelectionRange> ranges = ui->tableWidgetCmdList->selectedRanges();
    const int row = ranges.isEmpty() ? -1 : ranges.last().topRow();
    CCmdWidget* cmd = CmdAt(row);
    auto* loop = qobject_cast<CCmdLoopWidget*>(cmd);
    if (!cmd || (loop && loop->m_bLoopEnd))
        return;
    std::unique_ptr<CCmdWidget> dialog(cmd->Clone(CCmdWidget::VIEW_DIALOG));
    if (CPromptBox::Exec(*dialog) != QDialog::Accepted)
        return;
    CRowModel::CWork work(*m_pRows);
    if (dialog->GenerateCmd() != cmd->GenerateCmd())
        m_actionStore.Add(CActionData(row, CActionData::ACTION_ALTER, cmd->Clone(CCmdWidget::VIEW_CELL),
                                      dialog->Clone(CCmdWidget::VIEW_CELL)),
                          true);
    m_pRows->PlaceCell(row, dialog->Clone(CCmdWidget::VIEW_CELL));
    LookAtMarkSoon();
}

void MainWindow::OnCmdDel() {
    if (!ui->actionCDel->isEnabled())
        return;
    CRowModel::CWork work(*m_pRows);
    QTableWidget* table = ui->tableWidgetCmdList;
    const int endRow = table->rowCount() - 1;
    std::set<int> rows;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row) {
            if (row == endRow)
                continue;
            rows.insert(row);
            const int partner = m_pRows->PairOf(row);
            if (partner != -1)
                rows.insert(partner);
        }
    }
    if (rows.empty())
        return;
    // Recorded from the highest row down, one edit per line; a line goes
    // into the record as its text unless only its cell can give it back.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        SViewLine line;
        if (m_pRows->TextOfRow(*it, &line))
            m_actionStore.Add(CActionData(*it, CActionData::ACTION_DELETE, line.strLine, line.strShown, line.bKept),
                              false);
        else
            m_actionStore.Add(CActionData(*it, CActionData::ACTION_DELETE, m_pRows->CopyOfRow(*it)), false);
    }
    // The table loses each run of rows at once, the highest first.
    // The selection is made anew below; the one being removed goes first.
    table->clearSelection();
    if (RunCount(rows) > MANY_RUNS)
        m_pRows->GiveBackCells();
    for (auto it = rows.rbegin(); it != rows.rend();) {
        const int high = *it;
        int low = high;
        for (++it; it != rows.rend() && *it == low - 1; ++it)
            low = *it;
        m_pRows->RemoveRows(low, high - low + 1);
    }
    table->selectRow(*rows.rbegin() - static_cast<int>(rows.size()) + 1);
    m_actionStore.Save();
    AfterRowsChanged(*rows.begin());
}

void MainWindow::OnUp() {
    if (!ui->actionUp->isEnabled())
        return;
    CRowModel::CWork work(*m_pRows);
    QTableWidget* table = ui->tableWidgetCmdList;
    int current = table->currentRow();
    const int endRow = table->rowCount() - 1;
    std::set<int> before;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges())
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            before.insert(row);
    std::set<int> chosen;
    std::vector<int> candidates;
    for (int row : before) {
        if (row == endRow)
            chosen.insert(row);
        else
            candidates.push_back(row);
    }
    for (size_t i = 0; i < candidates.size();) {
        const int b = candidates[i];
        if (b == 0) {
            for (int expected = 0; i < candidates.size() && candidates[i] == expected; ++i, ++expected)
                chosen.insert(candidates[i]);
            continue;
        }
        ++i;
        if (m_pRows->PairOf(b) == b - 1) {
            chosen.insert(b);
            continue;
        }
        chosen.insert(b - 1);
        m_actionStore.Add(CActionData(b, CActionData::ACTION_MOVE_UP, nullptr), false);
        if (b == current)
            current = -1;
        else if (b - 1 == current)
            current = -1;
        m_pRows->SwapLines(b, b - 1);
    }
    table->clearSelection();
    if (!chosen.empty()) {
        table->selectRow(*chosen.rbegin());
        m_pRows->SelectRows(std::vector<int>(chosen.begin(), chosen.end()));
    }
    m_actionStore.Save();
    AfterRowsChanged(0);
}

void MainWindow::OnDown() {
    if (!ui->actionDown->isEnabled())
        return;
    CRowModel::CWork work(*m_pRows);
    QTableWidget* table = ui->tableWidgetCmdList;
    const int current = table->currentRow();
    const int endRow = table->rowCount() - 1;
    const int lastLine = endRow - 1;
    std::set<int> before;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges())
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            before.insert(row);
    std::set<int> chosen;
    std::vector<int> candidates;
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (*it == endRow)
            chosen.insert(*it);
        else
            candidates.push_back(*it);
    }
    int newCurrent = current;
    for (size_t i = 0; i < candidates.size();) {
        const int c = candidates[i];
        if (c == lastLine) {
            for (int expected = lastLine; i < candidates.size() && candidates[i] == expected; ++i, --expected)
                chosen.insert(candidates[i]);
            continue;
        }
        ++i;
        if (m_pRows->PairOf(c) == c + 1) {
            chosen.insert(c);
            continue;
        }
        chosen.insert(c + 1);
        m_actionStore.Add(CActionData(c, CActionData::ACTION_MOVE_DOWN, nullptr), false);
        if (c == newCurrent)
            newCurrent = c + 1;
        else if (c + 1 == newCurrent)
            newCurrent = c;
        m_pRows->SwapLines(c, c + 1);
    }
    table->clearSelection();
    if (newCurrent >= 0)
        table->setCurrentCell(newCurrent, 0, QItemSelectionModel::NoUpdate);
    m_pRows->SelectRows(std::vector<int>(chosen.begin(), chosen.end()));
    m_actionStore.Save();
    AfterRowsChanged(0);
}

void MainWindow::OnUndo() {
    if (!ui->actionUndo->isEnabled())
        return;
    ui->tableWidgetCmdList->clearSelection();
    ++m_nReplaying;
    m_actionStore.Undo();
    --m_nReplaying;
    ReplayEdits();
}

void MainWindow::OnRedo() {
    if (!ui->actionRedo->isEnabled())
        return;
    ui->tableWidgetCmdList->clearSelection();
    ++m_nReplaying;
    m_actionStore.Redo();
    --m_nReplaying;
    ReplayEdits();
}

// The edits of a group are gathered and replayed together once the group
// is out: one change of the table per run of rows.
void MainWindow::OnAction(bool bUndo, CActionData action) {
    m_replay.emplace_back(bUndo, std::move(action));
    if (m_nReplaying == 0)
        ReplayEdits();
}

void MainWindow::ReplayEdits() {
    if (m_replay.empty())
        return;
    CRowModel::CWork work(*m_pRows);
    std::vector<std::pair<bool, CActionData>> edits;
    edits.swap(m_replay);
    if (edits.size() > MANY_RUNS)
        m_pRows->GiveBackCells();
    // Each edit selects a row; rows selected before a later edit of the
    // group move with the rows it inserts or removes.
    std::vector<int> selected;
    int first = ui->tableWidgetCmdList->rowCount();
    auto isInsert = [](const std::pair<bool, CActionData>& edit) {
        return edit.first && edit.second.m_eType == CActionData::ACTION_DELETE;
    };
    auto isRemove = [](const std::pair<bool, CActionData>& edit) {
        return edit.first == (edit.second.m_eType == CActionData::ACTION_INSERT) &&
               (edit.second.m_eType == CActionData::ACTION_INSERT || edit.second.m_eType == CActionData::ACTION_DELETE);
    };
    for (size_t i = 0; i < edits.size();) {
        const bool bUndo = edits[i].first;
        const CActionData& action = edits[i].second;
        const int r = action.m_nRow;
        first = std::min(first, std::max(0, r - 1));
        if (isInsert(edits[i])) {
            // Lines put back at r, r + 1, ...: one insertion.
            std::vector<SRowLine> lines;
            size_t j = i;
            for (; j < edits.size() && isInsert(edits[j]) && edits[j].second.m_nRow == r + static_cast<int>(j - i); ++j)
                lines.push_back(LineOfAction(edits[j].second));
            const int count = static_cast<int>(lines.size());
            for (int& row : selected)
                if (row >= r)
                    row += count;
            m_pRows->InsertLines(r, lines);
            for (int k = 0; k < count; ++k)
                selected.push_back(r + k);
            i = j;
            continue;
        }
        if (isRemove(edits[i])) {
            // Rows taken out at r, r - 1, ...: one removal.
            size_t j = i;
            for (; j < edits.size() && isRemove(edits[j]) && edits[j].second.m_nRow == r - static_cast<int>(j - i); ++j) {
            }
            const int count = static_cast<int>(j - i);
            const int low = r - count + 1;
            std::vector<int> kept;
            for (int row : selected) {
                if (row >= low + count)
                    kept.push_back(row - count);
                else if (row < low)
                    kept.push_back(row);
            }
            selected.swap(kept);
            m_pRows->RemoveRows(low, count);
            selected.push_back(low);
            first = std::min(first, std::max(0, low - 1));
            i = j;
            continue;
        }
        int chosen = r;
        switch (action.m_eType) {
        case CActionData::ACTION_INSERT: {
            // Redone: the line goes back before the row that was current.
            for (int& row : selected)
                if (row >= r)
                    ++row;
            m_pRows->InsertLines(r, {LineOfAction(action)});
            chosen = r + 1;
            break;
        }
        case CActionData::ACTION_MOVE_DOWN:
            m_pRows->SwapLines(r, r + 1);
            chosen = bUndo ? r : r + 1;
            break;
        case CActionData::ACTION_MOVE_UP:
            m_pRows->SwapLines(r, r - 1);
            chosen = bUndo ? r : r - 1;
            break;
        case CActionData::ACTION_ALTER:
            if (auto* line = qobject_cast<CCmdWidget*>((bUndo ? action.m_pWidget : action.m_pAltered).get()))
                m_pRows->PlaceCell(r, line->Clone(CCmdWidget::VIEW_CELL));
            // A line brought back is asked about again, as one put back
            // into a row of its own is.
            m_pRows->SetAnswered(r, false);
            break;
        case CActionData::ACTION_DELETE:
            break;
        }
        selected.push_back(chosen);
        ++i;
    }
    m_pRows->SelectRows(selected);
    AfterRowsChanged(first);
}

void MainWindow::OnUpdateCmdUI() {
    m_pDiskWatch->Recheck();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const bool busy = QCoreApplication::hasPendingEvents();
    QT_WARNING_POP
    if (m_bAlter && busy)
        return;
    // Lines the table cannot show, or shows in another spelling, are no
    // change of the user's: only a table that differs from its loaded or
    // saved text is.
    if (TableText() != m_strShown)
        UpdateAlterFlag(true);
}

void MainWindow::OnState(bool bUndo, bool bEnable) {
    (bUndo ? ui->actionUndo : ui->actionRedo)->setEnabled(bEnable && IsEditable());
}

void MainWindow::FocusRow(QWidget* focused) {
    QTableWidget* table = ui->tableWidgetCmdList;
    if (m_pRows->Working() || !focused || !table->viewport()->isAncestorOf(focused))
        return;
    const int row = m_pRows->RowOfCellChild(focused);
    // As a click on the row: it alone is selected and current.
    if (row >= 0)
        table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::showEvent(QShowEvent* event) {
    CRavlinFrame::showEvent(event);
    FitToScreen();
}

// The window manager frames a new window after it is shown: the first move
// with a frame fits the window again with the frame's real size.
void MainWindow::moveEvent(QMoveEvent* event) {
    CRavlinFrame::moveEvent(event);
    if (!m_bFittedInFrame && isVisible() && frameGeometry() != geometry()) {
        m_bFittedInFrame = true;
        FitToScreen();
    }
}

void MainWindow::FitToScreen() {
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is known once the window manager has framed the window;
    // before that a title bar is assumed, and the place is left to the
    // window manager.
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const bool framed = !frame.isNull();
    if (!framed)
        frame.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const QRect fitted = FitOnScreen(geometry(), frame, screen->availableGeometry());
    if (fitted.size() != size())
        resize(fitted.size());
    if (framed && fitted.topLeft() != geometry().topLeft())
        move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}
