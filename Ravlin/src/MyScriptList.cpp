/*
 * Fills a sortable table with the library's scripts and drives every run from it. Each row's name
 * cell keeps a pointer to its script, and a selection or double-click makes that script the global
 * current one. OnRun pauses or continues the script in m_pRunMacro, or starts a stopped one after
 * a series of checks that can each cancel the run: the file on disk, the repeat settings, a silent
 * save by the editor and the lone-backslash question. m_pRunMacro holds the script being run; it
 * is cleared when a status update reports a stop, when a check refuses the run, and when the
 * library releases the script. When the engine refuses a run, ShowCompileErrors asks the engine to
 * compile the script and lists what it reports.
 */
#include "MyScriptList.h"

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "Logger.h"
#include "LoneBackslash.h"
#include "MainWindow.h"
#include "PromptBox.h"
#include "RVRunHelper.h"

#include "qxtglobalshortcut.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// The script pointer is kept as a void* in the UserRole data of the name cell (column 1), so
// callers must pass that column's item; a null item gives null.
VelmarLua::CMacro* MacroOfItem(const QTableWidgetItem* item) {
    return item ? static_cast<VelmarLua::CMacro*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// The engine's answer to a compile request for a script that does not compile.
const int kCompileFailed = 23;

// At most this many diagnostics are listed in the box.
const size_t kShownErrors = 5;

// One diagnostic: its line number and its message, the number only once when
// the message already names that line.
QString ErrorLine(const RVClient::CRVRunHelper::SCompileResult& result) {
    // With line_num 12, a message that already contains the line-12 label is returned as it is;
    // any other message gets that label put in front of it, so the number shows only once.
    const QString message = QString::fromUtf8(result.error_message.c_str());
    // The engine's messages are Chinese whatever the editor's language.
    const QString named = QStringLiteral("第%1行").arg(result.line_num);
    if (message.contains(named))
        return message;
    return CMyScriptList::tr("第%1行：%2").arg(result.line_num).arg(message);
}

// The format gives the year-month-day date and the hours:minutes time. If the time cannot be
// converted, or the result does not fit in 64 bytes, the text is empty.
QString TimeText(time_t t) {
    char text[64] = {0};
    struct tm local;
    if (localtime_r(&t, &local) == nullptr || strftime(text, sizeof(text), "%F %R", &local) == 0)
        text[0] = '\0';
    return QString::fromLocal8Bit(text);
}

}  // namespace

// The table is filled before its columns are sized. Run and Stop start disabled until
// OnItemSelectionChanged enables Run. The fixed size is the expanded size that OnHideList switches
// back to.
CMyScriptList::CMyScriptList(QWidget* parent) : CRavlinFrame(parent) {
    ui.setupUi(this);
    m_pActionRun = ui.actionRun;
    m_pActionStop = ui.actionStop;
    m_pListScript = ui.tableWidget;
    m_pRunMacro = nullptr;
    UpdateScriptList();
    ui.tableWidget->setColumnWidth(0, 50);
    ui.tableWidget->setColumnWidth(1, 150);
    ui.actionRun->setEnabled(false);
    ui.actionStop->setEnabled(false);
    setFixedSize(360, 540);
}

void CMyScriptList::UpdateScriptList() {
    QTableWidget* table = ui.tableWidget;
    table->setRowCount(0);
    table->clearContents();
    // Sorting is off while rows are added: with sorting on, setting an item can move its row, and
    // the next setItem for the same row index would land in another row. Turning sorting back on
    // at the end sorts the list once.
    table->setSortingEnabled(false);
    for (const auto& group : MACRO_MGR.GetFileList()) {
        for (const auto& macro : *group.second) {
            const int row = table->rowCount();
            table->insertRow(row);
            const QString name = QString::fromUtf8(macro->macro_name().c_str());
            auto* nameItem = new QTableWidgetItem(name);
            nameItem->setToolTip(name);
            nameItem->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(macro.get())));
            table->setItem(row, 1, nameItem);
            auto* timeItem = new QTableWidgetItem(TimeText(macro->m_tLastWriteTime));
            timeItem->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, 2, timeItem);
            UpdateRowIcon(row);
        }
    }
    table->setSortingEnabled(true);
}

// Rows are scanned from the last one back, so removing a row does not shift rows that are still to
// be checked; every row showing the script is removed.
void CMyScriptList::ForgetMacro(VelmarLua::CMacro* pMacro) {
    if (m_pRunMacro == pMacro)
        m_pRunMacro = nullptr;
    for (int row = ui.tableWidget->rowCount() - 1; row >= 0; --row)
        if (MacroOfItem(ui.tableWidget->item(row, 1)) == pMacro)
            ui.tableWidget->removeRow(row);
}

// The action depends on the target's status: paused continues, running pauses, stopped starts the
// current script, and any other status does nothing.
void CMyScriptList::OnRun() {
    if (!m_pRunMacro)
        m_pRunMacro = GLOBAL_VAL.m_pCurtMacro;
    if (!m_pRunMacro)
        return;
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    // Known before any box: a box drops the hotkeys, the sender with them.
    const bool fromHotkey = qobject_cast<QxtGlobalShortcut*>(sender()) != nullptr;
    switch (m_pRunMacro->m_eRunningStatus) {
    case RVClient::RUNNING_STATUS_PAUSED:
        client.ContinueMacro(m_pRunMacro->macro_id(), 0);
        break;
    case RVClient::RUNNING_STATUS_RUNNING:
        client.PauseMacro(m_pRunMacro->macro_id(), 0);
        break;
    case RVClient::RUNNING_STATUS_STOPPED: {
        // A start always targets the current script, replacing any stopped script left in
        // m_pRunMacro.
        m_pRunMacro = GLOBAL_VAL.m_pCurtMacro;
        if (!m_pRunMacro)
            return;
        // Another program changed or deleted the file: the run takes what
        // the window shows, or does not start.
        bool asked = false;
        // The run is dropped when the user refuses to write the window's text over the file on
        // disk, or when the request came from the hotkey and a box was shown.
        if (MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
            editor && (!editor->FollowDisk(&asked) || (asked && fromHotkey))) {
            m_pRunMacro = nullptr;
            return;
        }
        const CGlobalSet& set = GLOBAL_SET;
        // The global repeat settings are copied into the script and its file. A failed save is
        // only logged, and the run goes on.
        if (m_pRunMacro->repeat_type() != set.m_uCycleType || m_pRunMacro->repeat_time() != set.m_uCycleValue) {
            m_pRunMacro->set_repeat_type(set.m_uCycleType);
            m_pRunMacro->set_repeat_time(set.m_uCycleValue);
            QString error;
            if (!CMacroMgr::SaveMacro(m_pRunMacro, &error))
                RVLOG_WARN("cannot keep the repeat settings in the script file: %s", qPrintable(error));
        }
        MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
        if (editor && editor->isVisible()) {
            // SaveRefused and SaveAsked are read right after the emit, so the save must have
            // finished by the time emit returns.
            emit editor->signalSaveSilent();
            // Not saved: the file is not what the table shows. A box during
            // a hotkey's run took the focus, and the run would type into
            // the editor.
            if (editor->SaveRefused() || (fromHotkey && editor->SaveAsked())) {
                m_pRunMacro = nullptr;
                return;
            }
        }
        // The box is parented to the editor while it is visible, else to this window, as in
        // ShowCompileErrors.
        const LONE_BACKSLASH_ANSWER lone =
            AskLoneBackslashes(m_pRunMacro, editor && editor->isVisible() ? static_cast<QWidget*>(editor) : this);
        // As above: the box took the focus from where a hotkey's run types.
        if (lone == LONE_BACKSLASH_STOP ||
            (lone == LONE_BACKSLASH_RUN && fromHotkey)) {
            m_pRunMacro = nullptr;
            return;
        }
        if (!client.RunMacro(m_pRunMacro->macro_id()))
            ShowCompileErrors(m_pRunMacro);
        break;
    }
    default:
        break;
    }
}

// A refused run can have three causes here: a file that cannot be read gets its own box, a script
// that compiles or a failure without diagnostics is only logged, and otherwise the diagnostics are
// listed.
void CMyScriptList::ShowCompileErrors(VelmarLua::CMacro* pMacro) {
    MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
    QWidget* parent = editor && editor->isVisible() ? static_cast<QWidget*>(editor) : this;
    const QString name = QString::fromUtf8(pMacro->macro_name().c_str());
    // The engine runs the file: one that is not there was not written.
    if (::access(pMacro->file_path().c_str(), R_OK) != 0) {
        // errno is copied at once because the calls that build the box can overwrite it.
        const int error = errno;
        CPromptBox::Warning(parent, tr("运行"),
                            tr("脚本“%1”的文件无法写入，不能运行。").arg(name) + QStringLiteral("\n\n") +
                                QStringLiteral("%1: %2").arg(QFile::decodeName(pMacro->file_path().c_str()),
                                                             QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    std::list<RVClient::CRVRunHelper::SCompileResult> results;
    const bool bCompiles = client.CompileMacro(pMacro->file_path(), results);
    // The no-line box is shown only when the compile fails with no diagnostics and the engine's
    // error is kCompileFailed; any other failure with no diagnostics is only logged.
    if (bCompiles || (results.empty() && client.GetLastError() != kCompileFailed)) {
        RVLOG_WARN("the engine did not run %s (error %d)", pMacro->file_path().c_str(), client.GetLastError());
        return;
    }
    // The client lists the answer's diagnostics last first.
    results.reverse();
    QStringList lines;
    for (const auto& result : results) {
        // With 8 diagnostics, the first 5 are listed and a last line gives the total of 8.
        if (static_cast<size_t>(lines.size()) == kShownErrors)
            break;
        lines << ErrorLine(result);
    }
    QString text = lines.isEmpty() ? tr("脚本“%1”没有通过编译，不能运行；引擎没有给出错误所在的行。").arg(name)
                                   : tr("脚本“%1”有错误，不能运行：").arg(name) + QLatin1Char('\n') +
                                         lines.join(QLatin1Char('\n'));
    if (results.size() > kShownErrors)
        text += QLatin1Char('\n') + tr("……共%1条").arg(results.size());
    CPromptBox::Warning(parent, tr("运行"), text);
}

// The stop only sends the request; m_pRunMacro is cleared later, when the stopped status arrives
// in OnSignalStatusUpdate.
void CMyScriptList::OnStop() {
    if (m_pRunMacro && m_pRunMacro->m_eRunningStatus != RVClient::RUNNING_STATUS_STOPPED)
        RVClient::CRVRunHelper::GetInstance().StopMacro(m_pRunMacro->macro_id(), 0);
}

void CMyScriptList::OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) {
    CRavlinFrame::OnSignalStatusUpdate(strMacroID, dwThreadID, eStatus);
    // The label and the application icon follow the status of the last update only, so the count
    // is 0 or 1.
    const int running = eStatus == RVClient::RUNNING_STATUS_STOPPED ? 0 : 1;
    ui.labelStatus->setText(tr("目前%1个脚本正在运行").arg(running));
    if (eStatus == RVClient::RUNNING_STATUS_STOPPED) {
        m_pRunMacro = nullptr;
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/png/istop.png")));
    } else {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/png/irun.png")));
    }
}

// Run stays enabled with no row selected while the current script is running or paused, so it can
// still pause or continue it.
void CMyScriptList::OnItemSelectionChanged() {
    CRavlinFrame::OnItemSelectionChanged();
    const int row = ui.tableWidget->currentRow();
    if (row != -1)
        if (VelmarLua::CMacro* macro = MacroOfItem(ui.tableWidget->item(row, 1)))
            GLOBAL_VAL.m_pCurtMacro = macro;
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    ui.actionRun->setEnabled(current &&
                             (row != -1 || current->m_eRunningStatus != RVClient::RUNNING_STATUS_STOPPED));
}

// Each activation rebuilds the list and emits the selection signal again, so the current script
// and the Run action are set once more.
void CMyScriptList::OnSignalActive() {
    CRavlinFrame::OnSignalActive();
    UpdateScriptList();
    GLOBAL_SET.m_bNormal = false;
    emit ui.tableWidget->itemSelectionChanged();
}

// The table is shown or hidden, and the window's height switches between 540 and 80 to match.
void CMyScriptList::OnHideList() {
    if (!ui.tableWidget->isHidden()) {
        ui.tableWidget->hide();
        setFixedSize(360, 80);
    } else {
        ui.tableWidget->show();
        setFixedSize(360, 540);
    }
}

void CMyScriptList::OnShowEdit() {
    hide();
    if (MainWindow* editor = GLOBAL_VAL.m_pMainWnd)
        emit editor->signalActive();
}

// Triggering the edit action opens the editor on the script that was double-clicked, because that
// script has just become the current one.
void CMyScriptList::OnItemDbClicked(int row, int column) {
    Q_UNUSED(column);
    if (VelmarLua::CMacro* macro = MacroOfItem(ui.tableWidget->item(row, 1)))
        GLOBAL_VAL.m_pCurtMacro = macro;
    ui.actionEdit->trigger();
}
