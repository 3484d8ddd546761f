#pragma once
// The editor window's watch on the current script's file: another program's
// change or deletion is taken into an unedited table, or told in the status
// line and asked about before the window's text is written over it.

#include <QObject>
#include <QString>

namespace VelmarLua {
class CMacroText;
}
class MainWindow;
class QFileSystemWatcher;
class QTimer;

class CDiskWatch : public QObject {
    Q_OBJECT
public:
    explicit CDiskWatch(MainWindow* pWindow);

    // The watch follows the current script's file, also after a replace.
    void Watch();
    // A look at the file soon, after a burst of file events is over.
    void LookSoon();
    // The current script is about to be shown: its file's change is taken
    // first, and the status line tells of it.
    void BeforeShow(VelmarLua::CMacroText* pMacro);
    // See MainWindow::FollowDisk.
    bool Follow(bool* pAsked);

private:
    void OnEvent();
    // Another program's change taken into the unedited current script; the
    // status line says so. False when the new file is no readable script.
    bool TakeChange(VelmarLua::CMacroText* pMacro);
    void ShowNote(const QString& text);

    MainWindow* m_pWindow;
    QFileSystemWatcher* m_pWatch = nullptr;
    QTimer* m_pLook = nullptr;  // one look after a burst of file events
};
