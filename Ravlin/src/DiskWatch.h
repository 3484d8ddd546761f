#pragma once
// The editor window's watch on the current script's file: another program's
// change or deletion is taken into an unedited table, or told in the status
// line and asked about before the window's text is written over it. A note
// in the status line goes when what it says is no longer so.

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
    bool Follow(bool* pAsked, bool bWrite);
    // The window's text was written to the file: the file and the window agree.
    void Saved();
    // After an edit: a note that is no longer so goes; a table that agrees
    // with the changed file again takes it.
    void Recheck();

private:
    // What the note in the status line tells of.
    enum NOTE {
        NOTE_NONE,
        NOTE_TAKEN,       // the change is in the table
        NOTE_UNREADABLE,  // the changed file is no readable script
        NOTE_TOO_LARGE,   // the changed file is too large to be a script
        NOTE_CHANGED,     // changed under the window's edits
        NOTE_KEPT,        // the user kept the change over the window's edits
        NOTE_GONE,        // deleted
        NOTE_NOT_WRITTEN  // deleted, and the user did not write it again
    };

    void OnEvent();
    // Another program's change taken into the unedited current script; the
    // status line says so. False when the new file is no readable script.
    bool TakeChange(VelmarLua::CMacroText* pMacro);
    // The window's edits equal the changed file's text: the file is taken
    // as the one loaded, and the edits are no longer edits.
    bool TakeAgreeingFile(VelmarLua::CMacroText* pMacro);
    void ShowNote(NOTE eNote, const QString& text);
    void ClearNote();
    QString TooLargeText(const QString& name) const;
    // The note of a file that cannot be loaded as it is: deleted or too large.
    void ShowUnloadableNote(bool bGone, const QString& name);

    MainWindow* m_pWindow;
    QFileSystemWatcher* m_pWatch = nullptr;
    QTimer* m_pLook = nullptr;  // one look after a burst of file events
    NOTE m_eNote = NOTE_NONE;
    QString m_strNote;  // the note's text, as shown
};
