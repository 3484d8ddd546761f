#pragma once
// The properties dialog: repeat setting and the two global hotkeys. While it
// exists the hotkeys are dropped, so they can be typed into the edits.

#include "GlobalSet.h"

#include <QDialog>

class QLabel;

namespace Ui {
class CSetting;
}

class CSetting : public QDialog {
    Q_OBJECT
public:
    explicit CSetting(QWidget* parent);
    ~CSetting() override;

    Ui::CSetting* ui;
    // Says which of the two keys another program holds; hidden when none.
    QLabel* m_pLabelHeld;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void ShowHeldHotkeys();

private:
    // A wrapped line needs the height of its width: the dialog grows to it.
    void FitHeldLine();

    CAutoHotkey m_autoHotkey;
};

// The properties action: runs the dialog modally and, however it is closed,
// copies its values into the settings; the hotkeys are renewed on return.
void ShowSettingDialog(QWidget* parent);
