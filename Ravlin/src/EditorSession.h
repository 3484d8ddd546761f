#pragma once
// The editor's start-up after the engine client has started (translation,
// script library, windows, observers, hotkeys, first window) and its orderly
// end, shared by main and the end-to-end test that runs the editor in-process.

class MainWindow;
class CMyScriptList;

struct SEditorWindows {
    MainWindow* pMainWnd = nullptr;
    CMyScriptList* pMiniWnd = nullptr;
};

SEditorWindows OpenEditor();
// Every script that shows a run or a pause is shown stopped: the engine has gone.
void ShowAllStopped();
// Detaches and destroys the windows and gives the hotkeys back; call before
// the application object goes.
void CloseEditor(SEditorWindows& windows);
