#include "MainWindow.h"

#include "About.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "Setting.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>

namespace {

VelmarLua::CMacro* MacroOfItem(const QTableWidgetItem* item) {
    return item ? static_cast<VelmarLua::CMacro*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : CRavlinFrame(parent), ui(new Ui::MainWindow) {
    m_bAlter = true;
    m_bRename = false;
    ui->setupUi(this);
    // The inner main windows are plain children, not windows of their own.
    ui->centralWidget->setWindowFlags(Qt::Widget);
    ui->dockWidgetScriptList->setWindowFlags(Qt::Widget);
    ui->tableWidgetCmdList->verticalHeader()->setFixedWidth(40);
    ui->tableWidgetCmdList->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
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

    m_pTempMacro = std::make_shared<VelmarLua::CMacroText>();
    m_pTempMacro->GenerateMacroID();
    m_pTempMacro->set_macro_name(tr("无标题").toUtf8().toStdString());
    m_pTempMacro->set_file_path(QFile::encodeName(MACRO_MGR.m_strFolder + QStringLiteral("temp.dat")).toStdString());
    m_pTempMacro->WriteFile(std::string());
    GLOBAL_VAL.m_pCurtMacro = m_pTempMacro.get();
    RVClient::CRVRunHelper::SMacroSimple info;
    RVClient::CRVRunHelper::GetInstance().AddMacro(m_pTempMacro->file_path(), 0, info);

    auto* timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(OnUpdateCmdUI()));
    timer->start(200);
}

MainWindow::~MainWindow() {
    if (GLOBAL_VAL.m_pCurtMacro == m_pTempMacro.get())
        GLOBAL_VAL.m_pCurtMacro = nullptr;
    delete ui;
}

void MainWindow::InitCmdPane() {}

void MainWindow::InitListScript() {
    connect(ui->tableWidgetScript->model(), SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)), this,
            SLOT(OnRenameFinish(QModelIndex, QModelIndex, QVector<int>)));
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
    for (int row = ui->tableWidgetScript->rowCount() - 1; row >= 0; --row)
        if (MacroOfItem(ui->tableWidgetScript->item(row, 1)) == pMacro)
            ui->tableWidgetScript->removeRow(row);
    if (GLOBAL_VAL.m_pCurtMacro == pMacro) {
        m_pTempMacro->m_strScript.clear();
        GLOBAL_VAL.m_pCurtMacro = m_pTempMacro.get();
        UpdateCmdList();
    }
}

QString MainWindow::ScriptText() const {
    const VelmarLua::CMacroText* text = dynamic_cast<const VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    return text ? QString::fromUtf8(text->m_strScript.c_str()) : QString();
}

void MainWindow::UpdateCmdList() {
    VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (!current)
        return;
    setWindowTitle(tr("Ravlin-%1").arg(QString::fromUtf8(current->macro_name().c_str())));
    ui->tableWidgetCmdList->setRowCount(0);
    ui->tableWidgetCmdList->insertRow(0);
    ui->tableWidgetCmdList->setItem(0, 0, new QTableWidgetItem);
    UpdateEditable();
    UpdateCmdListColor();
    UpdateAlterFlag(false);
}

void MainWindow::UpdateCmdListColor() {
    for (int row = 0; row < ui->tableWidgetCmdList->rowCount(); ++row)
        if (QTableWidgetItem* item = ui->tableWidgetCmdList->item(row, 0))
            item->setBackground(row % 2 == 0 ? QColor(240, 240, 240) : QColor(255, 255, 255));
    ui->tableWidgetCmdList->setFocus();
}

void MainWindow::UpdateAlterFlag(bool bAlter) {
    VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (current == m_pTempMacro.get()) {
        m_bAlter = ui->tableWidgetCmdList->rowCount() > 1;
        return;
    }
    m_bAlter = bAlter;
    ui->actionSave->setEnabled(bAlter);
    if (!current)
        return;
    const int row = GetIndexByMacroID(current->macro_id());
    if (row != -1)
        if (QTableWidgetItem* mark = ui->tableWidgetScript->item(row, 2))
            mark->setText(bAlter ? QStringLiteral("*") : QString());
}

void MainWindow::UpdateEditable() {
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    const bool editable = current && current->m_eRunningStatus == RVClient::RUNNING_STATUS_STOPPED;
    ui->actionSave->setEnabled(editable);
    ui->tableWidgetCmdList->setEnabled(editable);
    if (!editable)
        for (const QTableWidgetSelectionRange& range : ui->tableWidgetCmdList->selectedRanges())
            ui->tableWidgetCmdList->setRangeSelected(range, false);
    emit ui->tableWidgetCmdList->itemSelectionChanged();
}

bool MainWindow::CheckAlter() {
    if (!m_bAlter)
        return true;
    const QMessageBox::StandardButton answer =
        CPromptBox::Question(ui->tableWidgetScript, tr("保存脚本"), tr("当前脚本已修改，是否保存？"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        ui->actionSave->trigger();
        return true;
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
    if (row == -1)
        return;
    VelmarLua::CMacro* macro = MacroOfItem(ui->tableWidgetScript->item(row, 1));
    if (macro && macro != GLOBAL_VAL.m_pCurtMacro) {
        if (!CheckAlter())
            return;
        GLOBAL_VAL.m_pCurtMacro = macro;
        UpdateCmdList();
    }
    ui->tableWidgetScript->setFocus();
}

void MainWindow::OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) {
    CRavlinFrame::OnSignalStatusUpdate(strMacroID, dwThreadID, eStatus);
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (current && current->macro_id() == strMacroID)
        UpdateEditable();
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

void MainWindow::OnSave() {}

void MainWindow::OnNew() {
    if (!CheckAlter())
        return;
    VelmarLua::CMacro* macro = MACRO_MGR.NewMacro(QString());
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
    ui->tableWidgetScript->editItem(item);
}

void MainWindow::OnRenameFinish(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
    Q_UNUSED(topLeft);
    Q_UNUSED(roles);
    QTableWidgetItem* item = ui->tableWidgetScript->item(bottomRight.row(), 1);
    if (!item || !m_bRename ||
        !ui->tableWidgetScript->rect().contains(ui->tableWidgetScript->mapFromGlobal(QCursor::pos())))
        return;
    VelmarLua::CMacro* macro = MacroOfItem(item);
    if (!macro)
        return;
    QString name = item->text();
    m_bRename = false;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    const QString oldName = QString::fromUtf8(macro->macro_name().c_str());
    if (!name.isEmpty() && name != oldName && MACRO_MGR.RenameMacro(macro, name)) {
        item->setText(name);
        item->setToolTip(name);
        if (macro == GLOBAL_VAL.m_pCurtMacro)
            setWindowTitle(tr("Ravlin-%1").arg(QString::fromUtf8(macro->macro_name().c_str())));
        return;
    }
    item->setText(oldName);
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
                if (macro == GLOBAL_VAL.m_pCurtMacro) {
                    m_pTempMacro->m_strScript.clear();
                    GLOBAL_VAL.m_pCurtMacro = m_pTempMacro.get();
                    UpdateCmdList();
                }
            } else {
                CPromptBox::Warning(ui->tableWidgetScript, tr("删除当前选项"),
                                    tr("脚本“%1”正在运行，请停止后再删除！")
                                        .arg(QString::fromUtf8(macro->macro_name().c_str())));
            }
        }
    }
    std::sort(doomed.begin(), doomed.end());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        ui->tableWidgetScript->removeRow(it->first);
        MACRO_MGR.DelMacro(it->second);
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

void MainWindow::OnUp() {}
void MainWindow::OnDown() {}
void MainWindow::OnUndo() {}
void MainWindow::OnRedo() {}
void MainWindow::OnAlter() {}
void MainWindow::OnCmdDel() {}
void MainWindow::OnUpdateCmdUI() {}
void MainWindow::OnCmdInsert() {}

void MainWindow::OnState(bool bUndo, bool bEnable) {
    (bUndo ? ui->actionUndo : ui->actionRedo)->setEnabled(bEnable);
}
