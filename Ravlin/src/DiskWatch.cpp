/*
 * Watches the current script's file and its folder through a file system watcher whose events all
 * restart one single-shot 100 ms timer, so a burst of events leads to one OnEvent. OnEvent first
 * re-arms the watch, then asks the macro manager how the file stands against what was loaded. It
 * then reloads into an unedited table, accepts a file that equals the edits, or shows a note. The
 * note's kind and text are kept in m_eNote and m_strNote so that Recheck, Saved and BeforeShow can
 * drop a note that is no longer so. Follow is the ask-before-write step that a save or run goes
 * through.
 */
#include "DiskWatch.h"

#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "PromptBox.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStatusBar>
#include <QTimer>

CDiskWatch::CDiskWatch(MainWindow* pWindow) : QObject(pWindow), m_pWindow(pWindow) {
    m_pWatch = new QFileSystemWatcher(this);
    m_pLook = new QTimer(this);
    m_pLook->setSingleShot(true);
    // Each file or folder event restarts the timer, so OnEvent runs once, 100 ms after the last
    // event of a burst; for example, three events 30 ms apart give one look 160 ms after the
    // first.
    m_pLook->setInterval(100);
    connect(m_pLook, &QTimer::timeout, this, &CDiskWatch::OnEvent);
    // qOverload<> picks the argument-less start(), which keeps the interval set above, rather than
    // start(int).
    connect(m_pWatch, &QFileSystemWatcher::fileChanged, m_pLook, qOverload<>(&QTimer::start));
    connect(m_pWatch, &QFileSystemWatcher::directoryChanged, m_pLook, qOverload<>(&QTimer::start));
}

void CDiskWatch::LookSoon() { m_pLook->start(); }

QString CDiskWatch::TooLargeText(const QString& name) const {
    return tr("脚本“%1”的文件已被其他程序修改，但新的文件大于 %2 MB，不能作为脚本载入。")
        .arg(name)
        .arg(MAX_SCRIPT_BYTES / (1024 * 1024));
}

void CDiskWatch::ShowUnloadableNote(bool bGone, const QString& name) {
    if (bGone)
        ShowNote(NOTE_GONE, tr("脚本“%1”的文件已被删除；保存时会询问是否重新写入。").arg(name));
    else
        ShowNote(NOTE_TOO_LARGE, TooLargeText(name));
}

void CDiskWatch::BeforeShow(VelmarLua::CMacroText* pMacro) {
    // The script is shown as its file holds it now.
    m_pWindow->statusBar()->clearMessage();
    // The note kind is reset along with the status line, so a later ClearNote or Recheck does not
    // act on a note left from the script shown before.
    m_eNote = NOTE_NONE;
    // The temporary macro is skipped here as it is in Watch, OnEvent, Recheck and Follow.
    if (!pMacro || pMacro == m_pWindow->m_pTempMacro.get())
        return;
    const QString name = QString::fromUtf8(pMacro->macro_name().c_str());
    const DISK_STATE state = MACRO_MGR.DiskState(pMacro);
    switch (state) {
    case DISK_CHANGED:
        // Before the script is shown there are no window edits to weigh, so a changed file is
        // simply reloaded.
        if (MACRO_MGR.Reload(pMacro))
            ShowNote(NOTE_TAKEN, tr("脚本“%1”的文件已被其他程序修改，已载入新的内容。").arg(name));
        else
            ShowNote(NOTE_UNREADABLE, tr("脚本“%1”的文件已被其他程序修改，但新的内容不是可读的脚本。").arg(name));
        break;
    case DISK_TOO_LARGE:
    case DISK_GONE:
        ShowUnloadableNote(state == DISK_GONE, name);
        break;
    case DISK_SAME:
        break;
    }
}

void CDiskWatch::Watch() {
    // A file replaced by a rename is a new file: its watch is made anew.
    if (!m_pWatch->files().isEmpty())
        m_pWatch->removePaths(m_pWatch->files());
    const VelmarLua::CMacro* current = GLOBAL_VAL.m_pCurtMacro;
    if (!current || current == m_pWindow->m_pTempMacro.get()) {
        if (!m_pWatch->directories().isEmpty())
            m_pWatch->removePaths(m_pWatch->directories());
        return;
    }
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(current->file_path())));
    // The folder tells of a file deleted, made again or put in place.
    const QString folder = file.absolutePath();
    // The folder watch is replaced only when the folder differs, so the same folder stays watched
    // without a gap; the file watch above is always rebuilt.
    if (m_pWatch->directories() != QStringList(folder)) {
        if (!m_pWatch->directories().isEmpty())
            m_pWatch->removePaths(m_pWatch->directories());
        m_pWatch->addPath(folder);
    }
    // A deleted file cannot be watched, but the folder watch still reports when it comes back, and
    // the next OnEvent calls Watch again to add it.
    if (file.exists())
        m_pWatch->addPath(file.filePath());
}

void CDiskWatch::OnEvent() {
    // Watch runs first on every event, so a file that was replaced by a rename or made again is
    // watched before its state is read.
    Watch();
    auto* current = dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    if (!current || current == m_pWindow->m_pTempMacro.get() || !m_pWindow->isVisible())
        return;
    // A box is up, or a run holds the table: looked at again afterwards.
    if (QApplication::activeModalWidget()) {
        // Retried after another 100 ms, and again, until no modal box is up.
        m_pLook->start();
        return;
    }
    // Unlike the modal case, this returns without restarting the timer.
    if (!m_pWindow->IsEditable())
        return;
    const QString name = QString::fromUtf8(current->macro_name().c_str());
    const DISK_STATE state = MACRO_MGR.DiskState(current);
    switch (state) {
    case DISK_CHANGED:
        // An unedited table, whose text still equals m_strShown (the text last loaded), takes the
        // change. Edits that happen to equal the new file are accepted as saved. Otherwise the
        // edits are kept and only a note is shown.
        if (m_pWindow->TableText() == m_pWindow->m_strShown)
            TakeChange(current);
        else if (!TakeAgreeingFile(current))
            ShowNote(NOTE_CHANGED, tr("脚本“%1”的文件已被其他程序修改；保存时会询问是否覆盖。").arg(name));
        break;
    case DISK_TOO_LARGE:
    case DISK_GONE:
        ShowUnloadableNote(state == DISK_GONE, name);
        break;
    case DISK_SAME:
        // Put back as it was: a note of its change or deletion is no longer so.
        Recheck();
        break;
    }
}

bool CDiskWatch::TakeChange(VelmarLua::CMacroText* pMacro) {
    const QString name = QString::fromUtf8(pMacro->macro_name().c_str());
    if (!MACRO_MGR.Reload(pMacro)) {
        ShowNote(NOTE_UNREADABLE, tr("脚本“%1”的文件已被其他程序修改，但新的内容不是可读的脚本。").arg(name));
        return false;
    }
    // A hidden window loads its table when it is shown.
    if (m_pWindow->isVisible())
        m_pWindow->UpdateCmdList();
    ShowNote(NOTE_TAKEN, tr("脚本“%1”的文件已被其他程序修改，已载入新的内容。").arg(name));
    return true;
}

bool CDiskWatch::TakeAgreeingFile(VelmarLua::CMacroText* pMacro) {
    // The file is read into a separate object, so the current script is reloaded only when the
    // file's text equals the table; a ReadFile result of 0 counts as failure.
    VelmarLua::CMacroText file;
    if (file.ReadFile(pMacro->file_path()) == 0 || file.m_strScript != m_pWindow->TableText() ||
        !MACRO_MGR.Reload(pMacro))
        return false;
    // m_strShown now equals the table, so the table counts as unedited and later events take
    // changes directly.
    m_pWindow->m_strShown = m_pWindow->TableText();
    m_pWindow->UpdateAlterFlag(false);
    ClearNote();
    return true;
}

void CDiskWatch::ShowNote(NOTE eNote, const QString& text) {
    m_eNote = eNote;
    m_strNote = text;
    m_pWindow->statusBar()->showMessage(text);
}

void CDiskWatch::ClearNote() {
    // Another text shown since is not this note's to take away.
    if (m_eNote != NOTE_NONE && m_pWindow->statusBar()->currentMessage() == m_strNote)
        m_pWindow->statusBar()->clearMessage();
    m_eNote = NOTE_NONE;
    m_strNote.clear();
}

void CDiskWatch::Saved() { ClearNote(); }

void CDiskWatch::Recheck() {
    if (m_eNote == NOTE_NONE)
        return;
    auto* current = dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    if (!current || current == m_pWindow->m_pTempMacro.get() ||
        m_pWindow->statusBar()->currentMessage() != m_strNote) {
        ClearNote();
        return;
    }
    // edited compares the table with m_strShown, the text last loaded.
    const bool edited = m_pWindow->TableText() != m_pWindow->m_strShown;
    if (m_eNote == NOTE_TAKEN) {
        // The table is no longer what was loaded.
        if (edited)
            ClearNote();
        return;
    }
    const DISK_STATE state = MACRO_MGR.DiskState(current);
    bool holds = false;
    // Each note stays only while the disk state it reports still holds; for example, a
    // NOTE_TOO_LARGE note goes once the file is no longer too large.
    switch (m_eNote) {
    case NOTE_UNREADABLE:
        holds = state == DISK_CHANGED;
        break;
    case NOTE_TOO_LARGE:
        holds = state == DISK_TOO_LARGE;
        break;
    case NOTE_CHANGED:
    case NOTE_KEPT:
        // When the file is still changed and the edited table equals it, TakeAgreeingFile accepts
        // the file and clears the note itself; when they differ, holds stays true and the note
        // stays.
        holds = state == DISK_CHANGED;
        if (holds && !edited)
            // Back to the text loaded: as an unedited table it takes the change.
            LookSoon();
        else if (holds && TakeAgreeingFile(current))
            return;
        break;
    case NOTE_GONE:
    case NOTE_NOT_WRITTEN:
        holds = state == DISK_GONE;
        break;
    case NOTE_NONE:
    case NOTE_TAKEN:
        break;
    }
    if (!holds)
        ClearNote();
}

bool CDiskWatch::Follow(bool* pAsked, bool bWrite) {
    // pAsked ends false for an unchanged file or a change taken silently, and true once a warning
    // or question follows.
    if (pAsked)
        *pAsked = false;
    auto* current = dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro);
    if (!current || current == m_pWindow->m_pTempMacro.get())
        return true;
    const QString name = QString::fromUtf8(current->macro_name().c_str());
    const DISK_STATE state = MACRO_MGR.DiskState(current);
    if (state == DISK_SAME)
        return true;
    if (pAsked)
        *pAsked = true;
    const bool changed = state == DISK_CHANGED || state == DISK_TOO_LARGE;
    // Without bWrite, a change under a hidden or unedited window is taken or warned about instead
    // of asked about; a failed reload or a too large file returns false.
    if (changed && !bWrite && (!m_pWindow->isVisible() || m_pWindow->TableText() == m_pWindow->m_strShown)) {
        if (state == DISK_CHANGED && TakeChange(current)) {
            if (pAsked)
                *pAsked = false;
            return true;
        }
        if (state == DISK_TOO_LARGE) {
            ShowNote(NOTE_TOO_LARGE, TooLargeText(name));
            CPromptBox::Warning(m_pWindow, tr("运行"), TooLargeText(name));
        } else {
            CPromptBox::Warning(m_pWindow, tr("运行"),
                                tr("脚本“%1”的文件已被其他程序修改，但新的内容不是可读的脚本。").arg(name));
        }
        return false;
    }
    const QString question =
        changed ? tr("脚本“%1”的文件已被其他程序修改。\n"
                     "要用窗口中的内容覆盖文件吗？选“否”保留文件不变，修改仍留在窗口中。")
                : tr("脚本“%1”的文件已被删除。\n要按窗口中的内容重新写入文件吗？选“否”不写入文件。");
    // Any answer but Yes keeps the file as it is, shows a note and returns false.
    if (CPromptBox::Question(m_pWindow, tr("保存脚本"), question.arg(name), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes) {
        if (changed)
            ShowNote(NOTE_KEPT, tr("脚本“%1”的文件保留了其他程序的修改，窗口中的修改没有保存。").arg(name));
        else
            ShowNote(NOTE_NOT_WRITTEN, tr("脚本“%1”的文件已被删除，没有重新写入。").arg(name));
        return false;
    }
    if (changed) {
        // The next save writes over the change without asking.
        MACRO_MGR.AcceptDisk(current);
        ClearNote();
        return true;
    }
    // Made again while the box was open: that file is asked about in turn.
    if (MACRO_MGR.DiskState(current) != DISK_GONE)
        return Follow(nullptr, bWrite);
    QString error;
    if (!CMacroMgr::SaveMacro(current, &error)) {
        m_pWindow->ShowFailure(tr("保存脚本"), tr("无法写入脚本“%1”，修改没有保存。").arg(name), error);
        return false;
    }
    ClearNote();
    // The file exists again, so Watch adds it back to the watch.
    Watch();
    return true;
}
