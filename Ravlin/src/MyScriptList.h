#pragma once
// The mini window: a compact list of the library's scripts with Run, Stop, a
// list toggle and a switch to the editor window. Every run, pause, continue
// and stop of the editor goes through its OnRun and OnStop.

#include "RavlinFrame.h"
#include "ui_MyScriptList.h"

namespace VelmarLua {
class CMacro;
}

class CMyScriptList : public CRavlinFrame {
    Q_OBJECT
public:
    explicit CMyScriptList(QWidget* parent);

    void UpdateScriptList();
    // The library is about to release this script: forget every use of it.
    void ForgetMacro(VelmarLua::CMacro* pMacro);

    VelmarLua::CMacro* RunMacro() const { return m_pRunMacro; }

    Ui_CMyScriptList ui;

public slots:
    void OnRun();
    void OnStop();
    void OnHideList();
    void OnShowEdit();
    void OnItemDbClicked(int row, int column);
    void OnItemSelectionChanged() override;
    void OnSignalActive() override;
    void OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus) override;

private:
    // After a refused run: asks the engine to compile the script and, when it
    // does not compile, shows its first diagnostics.
    void ShowCompileErrors(VelmarLua::CMacro* pMacro);

    VelmarLua::CMacro* m_pRunMacro = nullptr;
};
