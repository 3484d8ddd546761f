#include "GlobalSet.h"
#include "GlobalVal.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "Resources.h"
#include "StartUp.h"
#include "ui_MainWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    int nResult = 0;
    {
        QApplication app(argc, argv);
        RavlinInitResources();
        QuitOnTerminationSignals();
        if (!StartServer())
            CPromptBox::Warning(nullptr, QCoreApplication::translate("main", "Ravlin"),
                                QCoreApplication::translate(
                                    "main", "无法连接脚本执行引擎，脚本将无法运行。"));
        InstallTranslation(QLocale::system());
        MACRO_MGR.Load();

        auto* mainWnd = new MainWindow(nullptr);
        auto* miniWnd = new CMyScriptList(nullptr);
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

        { CAutoHotkey hotkeys; }

        QObject::connect(mainWnd->ui->actionRun, SIGNAL(triggered()), miniWnd, SLOT(OnRun()));
        QObject::connect(mainWnd->ui->actionStop, SIGNAL(triggered()), miniWnd, SLOT(OnStop()));

        if (GLOBAL_SET.m_bNormal)
            emit mainWnd->signalActive();
        else
            emit miniWnd->signalActive();

        if (!TerminationRequested())
            nResult = app.exec();

        client.Detach(miniWnd);
        client.Detach(mainWnd);
        // The grabs are given back while the display connection still exists.
        global.m_pRunHotkey.reset();
        global.m_pStopHotkey.reset();
        MACRO_MGR.SetDeleteListener(nullptr);
        global.m_pMiniWnd = nullptr;
        global.m_pMainWnd = nullptr;
        delete miniWnd;
        delete mainWnd;
    }
    return nResult;
}
