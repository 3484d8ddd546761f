/*
 * Turns engine status notices into the look of the script list and the run and stop actions.
 * OnStatusUpdate may be called off the GUI thread and only re-emits signalStatusUpdate, whose auto
 * connection to OnSignalStatusUpdate queues the call onto the frame's thread when needed. That
 * slot stores the status in the script's CMacro, redraws the row's mark through UpdateRowIcon and
 * sets the run and stop actions from kStatusRows. A selection change redraws both the previously
 * selected row and the newly selected ones, so the selected variants of the icons follow the
 * selection.
 */
#include "RavlinFrame.h"

#include "GlobalVal.h"
#include "Macro.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>

namespace {

// One entry per run status: the run action's text and icon while a script is in that status, and
// whether stop is enabled. The texts are marked for translation in the CRavlinFrame context and
// translated with tr when used.
struct SStatusRow {
    const char* pszRunText;
    const char* pszRunIcon;
    bool bStopEnabled;
};

// Indexed by RUNNING_STATUS.
const SStatusRow kStatusRows[] = {
    {QT_TRANSLATE_NOOP("CRavlinFrame", "暂停"), ":/png/pause.png", true},
    {QT_TRANSLATE_NOOP("CRavlinFrame", "运行"), ":/png/run.png", false},
    {QT_TRANSLATE_NOOP("CRavlinFrame", "继续"), ":/png/continue.png", true},
};

struct SMarks {
    QPixmap run;
    QPixmap runSel;
    QPixmap pause;
    QPixmap pauseSel;
};

// The pictures are loaded on the first call and kept for the program's life, each scaled to 16 by
// 16 without keeping its aspect ratio.
const SMarks& Marks() {
    static const SMarks marks = [] {
        auto load = [](const char* file) {
            return QPixmap(QString::fromLatin1(file)).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        };
        return SMarks{load(":/png/srun.png"), load(":/png/ssrun.png"), load(":/png/spause.png"),
                      load(":/png/sspause.png")};
    }();
    return marks;
}

// The list's column-1 items carry a pointer to their CMacro as a void* under Qt::UserRole; a null
// item gives null.
VelmarLua::CMacro* MacroOfItem(const QTableWidgetItem* item) {
    return item ? static_cast<VelmarLua::CMacro*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace

CRavlinFrame::CRavlinFrame(QWidget* parent) : QMainWindow(parent) {
    // Queued connections can carry only registered types, and the names registered here must match
    // the spelling in the signal and slot signatures below.
    qRegisterMetaType<DWORD>("DWORD");
    qRegisterMetaType<std::string>("std::String");
    qRegisterMetaType<RVClient::RUNNING_STATUS>("RUNNING_STATUS");
    connect(this, SIGNAL(signalActive()), this, SLOT(OnSignalActive()));
    connect(this, SIGNAL(signalStatusUpdate(std::String, DWORD, RUNNING_STATUS)), this,
            SLOT(OnSignalStatusUpdate(std::String, DWORD, RUNNING_STATUS)), Qt::AutoConnection);
}

void CRavlinFrame::OnStatusUpdate(std::string strMacroID, unsigned long dwThreadID, RVClient::RUNNING_STATUS eStatus) {
    emit signalStatusUpdate(strMacroID, dwThreadID, eStatus);
}

void CRavlinFrame::OnSignalActive() {
    show();
    raise();
    activateWindow();
}

void CRavlinFrame::OnItemSelectionChanged() {
    // The row selected before is redrawn first so it goes back to the unselected icons;
    // m_strSelMacroID ends as the id of the last selected row that has a macro.
    UpdateRowIcon(GetIndexByMacroID(m_strSelMacroID));
    for (const QTableWidgetSelectionRange& range : m_pListScript->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row) {
            UpdateRowIcon(row);
            if (VelmarLua::CMacro* macro = MacroOfItem(m_pListScript->item(row, 1)))
                m_strSelMacroID = macro->macro_id();
        }
    }
}

void CRavlinFrame::OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) {
    Q_UNUSED(dwThreadID);
    const int row = GetIndexByMacroID(strMacroID);
    VelmarLua::CMacro* macro = nullptr;
    if (row == -1) {
        // Not listed: only the current script (the scratch script) may be meant.
        VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
        if (!current || current->macro_id() != strMacroID)
            return;
        macro = current;
    } else {
        macro = MacroOfItem(m_pListScript->item(row, 1));
    }
    // The check on eStatus keeps the kStatusRows lookup inside its three entries.
    if (!macro || eStatus < RVClient::RUNNING_STATUS_RUNNING || eStatus > RVClient::RUNNING_STATUS_PAUSED)
        return;
    macro->m_eRunningStatus = eStatus;
    // For the scratch script row is -1, so only the actions change.
    UpdateRowIcon(row);
    const SStatusRow& status = kStatusRows[eStatus];
    if (m_pActionRun) {
        m_pActionRun->setIcon(QIcon(QString::fromLatin1(status.pszRunIcon)));
        m_pActionRun->setText(tr(status.pszRunText));
    }
    if (m_pActionStop)
        m_pActionStop->setEnabled(status.bStopEnabled);
}

int CRavlinFrame::GetIndexByMacroID(std::string strMacroID) {
    if (!m_pListScript)
        return -1;
    for (int row = 0; row < m_pListScript->rowCount(); ++row) {
        const VelmarLua::CMacro* macro = MacroOfItem(m_pListScript->item(row, 1));
        if (macro && macro->macro_id() == strMacroID)
            return row;
    }
    return -1;
}

void CRavlinFrame::UpdateRowIcon(int row) {
    if (row == -1 || !m_pListScript)
        return;
    const SMarks& marks = Marks();
    auto* runMark = new QLabel;
    auto* pauseMark = new QLabel;
    runMark->setAlignment(Qt::AlignCenter);
    pauseMark->setAlignment(Qt::AlignCenter);
    QTableWidgetItem* item = m_pListScript->item(row, 1);
    const bool selected = item && item->isSelected();
    const VelmarLua::CMacro* macro = MacroOfItem(item);
    runMark->setPixmap(selected ? marks.runSel : marks.run);
    pauseMark->setPixmap(selected ? marks.pauseSel : marks.pause);
    if (item)
        item->setIcon(QIcon(QString::fromLatin1(selected ? ":/png/sdoc.png" : ":/png/doc.png")));
    QLabel* mark = nullptr;
    // A row without a macro switches on -1 and keeps whatever mark it had; a stopped script gets
    // an empty label.
    switch (macro ? macro->m_eRunningStatus : -1) {
    case RVClient::RUNNING_STATUS_RUNNING: mark = runMark; break;
    case RVClient::RUNNING_STATUS_PAUSED: mark = pauseMark; break;
    case RVClient::RUNNING_STATUS_STOPPED: mark = new QLabel; break;
    default: break;
    }
    if (mark) {
        // The table deletes the mark it replaces only when control is back in
        // this event loop; a box opened meanwhile (the engine's end) would
        // show the old mark until it closes.
        if (QWidget* old = m_pListScript->cellWidget(row, 0))
            old->hide();
        m_pListScript->setCellWidget(row, 0, mark);
    }
    // Only the label placed in the cell goes to the table; the unused ones are deleted here.
    if (mark != runMark)
        delete runMark;
    if (mark != pauseMark)
        delete pauseMark;
}
