#include "EditorSession.h"

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "StartUp.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <string>
#include <vector>

namespace {

// A warning box on the window thread, once no other box is open: the lists
// already tell that nothing runs, and a question being answered (the stop
// hotkey acts under one) is not covered.
void WarnLater(const char* pszText) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [pszText] {
            CPromptBox::WhenNoBox([pszText] {
                CPromptBox::Warning(nullptr, QCoreApplication::translate("main", "Ravlin"),
                                    QCoreApplication::translate("main", pszText));
            });
        },
        Qt::QueuedConnection);
}

// The engine went away: its client has already reported every script it ran
// as stopped; the user is told once. The next run, debug run or compile
// starts a fresh engine through the start-up path.
void WatchEngine(RVClient::CRVRunHelper& client) {
    client.SetRestartHook([] {
        if (StartServer())
            return true;
        WarnLater(QT_TRANSLATE_NOOP("main", "无法连接脚本执行引擎，脚本将无法运行。"));
        return false;
    });
    client.SetEngineGoneHandler([] {
        // No script runs any more: the lists say so before the box is up.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, ShowAllStopped, Qt::QueuedConnection);
        WarnLater(QT_TRANSLATE_NOOP("main", "脚本执行引擎已停止运行。"));
    });
}

}  // namespace

void ShowAllStopped() {
    CGlobalVal& global = GLOBAL_VAL;
    std::vector<std::string> ids;
    for (const auto& group : MACRO_MGR.GetFileList())
        for (const auto& macro : *group.second)
            if (macro->m_eRunningStatus != RVClient::RUNNING_STATUS_STOPPED)
                ids.push_back(macro->macro_id());
    if (global.m_pCurtMacro && global.m_pCurtMacro->m_eRunningStatus != RVClient::RUNNING_STATUS_STOPPED)
        ids.push_back(global.m_pCurtMacro->macro_id());
    for (const std::string& id : ids) {
        if (global.m_pMiniWnd)
            global.m_pMiniWnd->OnSignalStatusUpdate(id, 0, RVClient::RUNNING_STATUS_STOPPED);
        if (global.m_pMainWnd)
            global.m_pMainWnd->OnSignalStatusUpdate(id, 0, RVClient::RUNNING_STATUS_STOPPED);
    }
}

SEditorWindows OpenEditor() {
    InstallTranslation(QLocale::system());
    MACRO_MGR.Load();

    SEditorWindows windows;
    windows.pMainWnd = new MainWindow(nullptr);
    windows.pMiniWnd = new CMyScriptList(nullptr);
    MainWindow* mainWnd = windows.pMainWnd;
    CMyScriptList* miniWnd = windows.pMiniWnd;
    CGlobalVal& global = GLOBAL_VAL;
    global.m_pMainWnd = mainWnd;
    global.m_pMiniWnd = miniWnd;
    // A script the library deletes is dropped by both windows first.
    MACRO_MGR.SetDeleteListener([mainWnd, miniWnd](VelmarLua::CMacro* pMacro) {
        miniWnd->ForgetMacro(pMacro);
        mainWnd->ForgetMacro(pMacro);
    });

    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    client.Attach(miniWnd);
    client.Attach(mainWnd);
    WatchEngine(client);

    { CAutoHotkey hotkeys; }

    QObject::connect(mainWnd->ui->actionRun, SIGNAL(triggered()), miniWnd, SLOT(OnRun()));
    QObject::connect(mainWnd->ui->actionStop, SIGNAL(triggered()), miniWnd, SLOT(OnStop()));

    if (GLOBAL_SET.m_bNormal)
        emit mainWnd->signalActive();
    else
        emit miniWnd->signalActive();
    return windows;
}

void CloseEditor(SEditorWindows& windows) {
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    client.SetEngineGoneHandler(nullptr);
    client.SetRestartHook(nullptr);
    client.Detach(windows.pMiniWnd);
    client.Detach(windows.pMainWnd);
    CGlobalVal& global = GLOBAL_VAL;
    // The grabs are given back while the display connection still exists.
    global.m_pRunHotkey.reset();
    global.m_pStopHotkey.reset();
    MACRO_MGR.SetDeleteListener(nullptr);
    global.m_pMiniWnd = nullptr;
    global.m_pMainWnd = nullptr;
    delete windows.pMiniWnd;
    delete windows.pMainWnd;
    windows = SEditorWindows();
}
