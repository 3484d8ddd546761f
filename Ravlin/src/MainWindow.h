#pragma once
// The editor window: the script list on the left, the current script's
// command table in the middle and the command editors on the right.

#include "ActionStore.h"
#include "RavlinFrame.h"

#include <QModelIndex>
#include <QPoint>
#include <QVector>

#include <memory>

namespace Ui {
class MainWindow;
}
namespace VelmarLua {
class CMacro;
class CMacroText;
}
class CCmdWidget;

class MainWindow : public CRavlinFrame {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The library is about to release this script: forget every use of it.
    void ForgetMacro(VelmarLua::CMacro* pMacro);

    Ui::MainWindow* ui;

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

private:
    void InitCmdPane();
    void InitListScript();
    bool CheckAlter();
    void InsertScriptItem(VelmarLua::CMacro* pMacro, int row);
    void UpdateCmdListColor();
    void UpdateCmdList();
    void UpdateAlterFlag(bool bAlter);
    void UpdateEditable();
    int GetPairLoopCmd(int row);
    void InsertCmdItem(QWidget* pWidget, int row);
    CCmdWidget* CmdAt(int row) const;
    void SwapLines(int rowA, int rowB);
    void AddRowToSelection(int row);
    std::string TableText() const;

    bool m_bAlter = true;
    bool m_bRename = false;
    CActionStore m_actionStore;
    std::shared_ptr<VelmarLua::CMacroText> m_pTempMacro;
    // The last save stopped at the name box: nothing was saved.
    bool m_bSaveCancelled = false;
};
