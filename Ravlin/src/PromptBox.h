#pragma once
// Every modal box of the editor goes through here, so that tests can answer
// them instead of blocking. The run hotkey is dropped while a box is open: a
// question is answered before anything runs. The stop hotkey still stops a
// run; what it may have to say waits until the box is closed.

#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;

struct SPrompt {
    enum KIND {
        KIND_WARNING,
        KIND_QUESTION,
        KIND_INPUT,
        KIND_DIALOG
    };
    KIND eKind;
    QWidget* pParent;
    QString strTitle;
    QString strText;                                               // message, or the input box's label
    QDialog* pDialog;                                              // KIND_DIALOG only
    QMessageBox::StandardButton eDefault = QMessageBox::NoButton;  // KIND_QUESTION only
};

// What a test answers: the button for a box, the dialog's result for a dialog,
// and for an input box accepted (Ok) or cancelled plus the text.
struct SPromptAnswer {
    int nResult = QMessageBox::Cancel;
    QString strText;
};

class CPromptBox {
public:
    using Hook = std::function<SPromptAnswer(const SPrompt&)>;

    static QMessageBox::StandardButton Warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);
    // Input box; true and the entered text when accepted.
    static bool GetText(QWidget* parent, const QString& title, const QString& label, QString& text);
    // Runs a dialog modally and returns its result.
    static int Exec(QDialog& dialog);

    // Runs fn at once when no box is open, else from the event loop once the
    // last one has closed: a box of its own neither covers a question nor
    // takes the keys meant for it, and no code waiting for an answer runs
    // under it.
    static void WhenNoBox(std::function<void()> fn);

    // Installs (or with an empty function removes) the answering hook.
    static void SetHook(Hook hook);

private:
    static Hook& CurrentHook();
};
