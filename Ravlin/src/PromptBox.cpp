#include "PromptBox.h"

#include "GlobalSet.h"

#include <QDialog>
#include <QInputDialog>

CPromptBox::Hook& CPromptBox::CurrentHook() {
    static Hook hook;
    return hook;
}

void CPromptBox::SetHook(Hook hook) { CurrentHook() = std::move(hook); }

QMessageBox::StandardButton CPromptBox::Warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
    const CHotkeyPause pause;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_WARNING, parent, title, text, nullptr});
        return static_cast<QMessageBox::StandardButton>(a.nResult);
    }
    return QMessageBox::warning(parent, title, text, buttons);
}

QMessageBox::StandardButton CPromptBox::Question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) {
    const CHotkeyPause pause;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_QUESTION, parent, title, text, nullptr, defaultButton});
        return static_cast<QMessageBox::StandardButton>(a.nResult);
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

bool CPromptBox::GetText(QWidget* parent, const QString& title, const QString& label, QString& text) {
    const CHotkeyPause pause;
    if (CurrentHook()) {
        const SPromptAnswer a = CurrentHook()({SPrompt::KIND_INPUT, parent, title, label, nullptr});
        if (a.nResult != QMessageBox::Ok)
            return false;
        text = a.strText;
        return true;
    }
    bool ok = false;
    const QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok)
        text = entered;
    return ok;
}

int CPromptBox::Exec(QDialog& dialog) {
    const CHotkeyPause pause;
    if (CurrentHook())
        return CurrentHook()({SPrompt::KIND_DIALOG, dialog.parentWidget(), dialog.windowTitle(), QString(), &dialog})
            .nResult;
    return dialog.exec();
}
