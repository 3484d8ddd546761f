#pragma once
// The editor window: the script list on the left, the current script's
// command table in the middle and the command editors on the right.

#include "ActionStore.h"
#include "RavlinFrame.h"

#include <QMargins>
#include <QModelIndex>
#include <QPoint>
#include <QRect>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

namespace Ui {
class MainWindow;
}
namespace VelmarLua {
class CMacro;
class CMacroText;
}  // namespace VelmarLua
class CCmdWidget;
class CCmdLineReader;
class CDiskWatch;
class CRowModel;
class QTimer;

// The window's place on a screen: its wanted size where the frame fits into
// the available area, else as much as fits; moved inside when it would
// reach past an edge.
QRect FitOnScreen(const QRect& wanted, const QMargins& frame, const QRect& available);

class MainWindow : public CRavlinFrame {
    Q_OBJECT
    friend class CDiskWatch;

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The library is about to release this script: forget every use of it.
    void ForgetMacro(VelmarLua::CMacro* pMacro);
    // The last save wrote nothing: the table is not what the file holds.
    bool SaveRefused() const { return m_bSaveCancelled; }
    // The last save showed a box, which took the focus.
    bool SaveAsked() const { return m_bSaveAsked; }
    // Before a run or a save of the current script: true when its file holds
    // what the window shows, or the user chose to write over another
    // program's change (or a deleted file) with it. An unedited script takes
    // the change first, unless bWrite: the caller writes the file whatever
    // the table shows. *pAsked: a box was shown.
    bool FollowDisk(bool* pAsked = nullptr, bool bWrite = false);

    // The file now holds every row's backslashes as the row shows them, but
    // for the rows answered to run as they stand.
    void ClearLoneBackslashMarks();
    // The answers of the rows that show the current script's text stay with
    // its lines; the rows take the answers kept for them.
    void KeepLoneBackslashAnswers();
    void TakeLoneBackslashAnswers();

    Ui::MainWindow* ui;

    // The command row's cell, made now from the row's line when it has none
    // yet (a row gets its cell when it first comes into view).
    CCmdWidget* CmdAt(int row);

signals:
    void signalSaveSilent();

public slots:
    void OnUp();
    void OnNew();
    void OnDown();
    void OnSave();
    void OnUndo();
    void OnRedo();
    void OnAbout();
    void OnAlter();
    void OnRename();
    void OnCmdDel();
    void OnSetting();
    void OnShowMini();
    void OnScriptDel();
    void OnUpdateCmdUI();
    void OnCmdInsert();
    void OnState(bool bUndo, bool bEnable);
    void OnAction(bool bUndo, CActionData action);
    void OnSignalActive() override;
    void OnItemSelectionChanged() override;
    void OnItemCmdSelectionChanged();
    void OnListCmdMenu(QPoint point);
    void OnListScriptMenu(QPoint point);
    void OnRenameFinish(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);
    void OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void InitCmdPane();
    void InitListScript();
    bool CheckAlter();
    void InsertScriptItem(VelmarLua::CMacro* pMacro, int row);
    // After an edit of the rows from row on: colours, cells in view, numbers.
    void AfterRowsChanged(int row);
    // The gathered edits of an undo or redo, on the table.
    void ReplayEdits();
    void UpdateCmdList();
    void UpdateAlterFlag(bool bAlter);
    void UpdateEditable();
    void LookAtMarkSoon();
    std::string TableText() const;
    // The current script when the table shows its text, with the rows a save
    // writes as they were read and the lines of that text they show, in
    // order; null when the table shows other text.
    const VelmarLua::CMacroText* KeptLines(std::vector<int>* rows, std::vector<size_t>* lines) const;
    // The current script is stopped: its table may be changed.
    bool IsEditable() const;
    // Lines of the current script's text that the table cannot show, blank
    // ones not counted: a save drops them.
    int HiddenLineCount() const;
    // A box for a file operation that failed; reason holds the system's text.
    void ShowFailure(const QString& title, const QString& what, const QString& reason);
    // The row whose cell holds the focused input becomes the current row.
    void FocusRow(QWidget* focused);
    void FitToScreen();
    // The list's highlight on the current script's row (none for the scratch script).
    void ShowCurrentInList();
    void EndRename();

    bool m_bAlter = true;
    bool m_bRename = false;
    CActionStore m_actionStore;
    std::shared_ptr<VelmarLua::CMacroText> m_pTempMacro;
    QMetaObject::Connection m_focusWatch;  // focus into a cell input makes its row current
    // The last save wrote nothing: the name box was cancelled, the user kept
    // the file, or the write failed.
    bool m_bSaveCancelled = false;
    bool m_bSaveAsked = false;
    VelmarLua::CMacro* m_pRenaming = nullptr;  // the script whose name is being edited
    // The table's text as last loaded or saved: the script is changed in the
    // editor exactly when the table's text differs from it.
    std::string m_strShown;
    CRowModel* m_pRows = nullptr;
    // An undo or redo is under way: its edits are gathered.
    int m_nReplaying = 0;
    std::vector<std::pair<bool, CActionData>> m_replay;
    // Script rows are being removed: the row that takes a removed row's
    // place is not the user's choice of a script.
    bool m_bDroppingRows = false;
    // Fitted once with the frame the window manager gave the window.
    bool m_bFittedInFrame = false;
    CDiskWatch* m_pDiskWatch = nullptr;
    std::unique_ptr<CCmdLineReader> m_pLineReader;
    QTimer* m_pMarkTimer = nullptr;
};
