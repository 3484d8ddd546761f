/*
 * Routes every modal box and dialog either to Qt or to an installed test hook, and counts how many
 * boxes are open. Each entry point holds a COpenBox guard for the box's whole life. The guard
 * raises a shared count and holds a CHotkeyPause. WhenNoBox runs work at once when no box is open;
 * otherwise it stores the work, and the guard posts it to the event loop when the last box closes.
 */
#include "PromptBox.h"

#include "GlobalSet.h"

#include <QCoreApplication>
#include <QDialog>
#include <QInputDialog>

#include <vector>

namespace {

// Nested boxes stack the count: a box opened from inside another makes it 2, and stored work waits
// until the count is back at 0.
int g_nOpenBoxes = 0;
std::vector<std::function<void()>> g_afterBoxes;

// Held for as long as a box is open.
class COpenBox {
public:
    COpenBox() { ++g_nOpenBoxes; }
    ~COpenBox() {
        if (--g_nOpenBoxes > 0 || g_afterBoxes.empty())
            return;
        std::vector<std::function<void()>> waiting;
        // The list is emptied by a swap before anything is posted, so work that calls WhenNoBox
        // again adds to a fresh list.
        waiting.swap(g_afterBoxes);
        // The caller takes the answer first; a box it opens on it makes
        // them wait again.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Each function is queued so it runs after the box's caller has returned with its answer,
        // and it goes back through WhenNoBox in case a box is open by then.
        for (std::function<void()>& fn : waiting)
            QMetaObject::invokeMethod(
                app, [fn = std::move(fn)] { CPromptBox::WhenNoBox(fn); }, Qt::QueuedConnection);
    }
    COpenBox(const COpenBox&) = delete;
    COpenBox& operator=(const COpenBox&) = delete;

private:
    // Lives exactly as long as the guard, that is, as long as the box is open.
    const CHotkeyPause m_pause;
};

}  // namespace

// A function-local static that stays empty until SetHook installs a hook.
CPromptBox::Hook& CPromptBox::CurrentHook() {
    static Hook hook;
    return hook;
}

void CPromptBox::SetHook(Hook hook) { CurrentHook() = std::move(hook); }

void CPromptBox::WhenNoBox(std::function<void()> fn) {
    if (g_nOpenBoxes > 0)
        g_afterBoxes.push_back(std::move(fn));
    else
        fn();
}

QMessageBox::StandardButton CPromptBox::Warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
    // The guard is also taken when a hook answers, so stored work waits in the same way during
    // tests.
    const COpenBox box;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_WARNING, parent, title, text, nullptr});
        return static_cast<QMessageBox::StandardButton>(a.nResult);
    }
    return QMessageBox::warning(parent, title, text, buttons);
}

QMessageBox::StandardButton CPromptBox::Question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) {
    const COpenBox box;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_QUESTION, parent, title, text, nullptr, defaultButton});
        return static_cast<QMessageBox::StandardButton>(a.nResult);
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

bool CPromptBox::GetText(QWidget* parent, const QString& title, const QString& label, QString& text) {
    const COpenBox box;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_INPUT, parent, title, label, nullptr});
        // Only Ok counts as accepted; on any other answer the caller's text is left unchanged.
        if (a.nResult != QMessageBox::Ok)
            return false;
        text = a.strText;
        return true;
    }
    bool ok = false;
    // The caller's text fills the input box at the start, and it is replaced only when the box is
    // accepted.
    const QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok)
        text = entered;
    return ok;
}

int CPromptBox::Exec(QDialog& dialog) {
    const COpenBox box;
    if (CurrentHook())
        return CurrentHook()({SPrompt::KIND_DIALOG, dialog.parentWidget(), dialog.windowTitle(), QString(), &dialog})
            .nResult;
    return dialog.exec();
}
