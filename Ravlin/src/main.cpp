/*
 * Starts the application, engine and editor, and warns without stopping when the engine is
 * unreachable. The event loop is skipped if a termination signal has already arrived, and the
 * editor is closed while QApplication still exists.
 */
#include "EditorSession.h"
#include "PromptBox.h"
#include "Resources.h"
#include "StartUp.h"

#include <QApplication>

int main(int argc, char** argv) {
    int nResult = 0;
    {
        QApplication app(argc, argv);
        RavlinInitResources();
        QuitOnTerminationSignals();
        // The start-up box below already has Qt's Chinese buttons.
        InstallQtTranslation();
        if (!StartServer())
            CPromptBox::Warning(nullptr, QCoreApplication::translate("main", "Ravlin"),
                                QCoreApplication::translate("main", "无法连接脚本执行引擎，脚本将无法运行。"));
        SEditorWindows windows = OpenEditor();
        if (!TerminationRequested())
            nResult = app.exec();
        // Runs inside the scope so the editor closes before the QApplication is destroyed.
        CloseEditor(windows);
    }
    return nResult;
}
