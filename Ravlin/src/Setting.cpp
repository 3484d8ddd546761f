/*
 * Edits the run and stop hotkeys and the repeat setting, starting from GLOBAL_SET;
 * ShowSettingDialog writes the edits back into it once the dialog's Exec returns. A red label
 * under the hotkey edits lists keys that another program holds. The label is refreshed on every
 * change of either edit, and FitHeldLine grows the dialog so the wrapped label fits.
 */
#include "Setting.h"

#include "qxtglobalshortcut.h"
#include "ui_Setting.h"

#include <QLabel>
#include <QLayout>

CSetting::CSetting(QWidget* parent) : QDialog(parent), ui(new Ui::CSetting) {
    ui->setupUi(this);
    ui->keySequenceEditRun->m_bSingleKey = false;
    ui->keySequenceEditStop->m_bSingleKey = false;

    const CGlobalSet& set = GLOBAL_SET;
    ui->keySequenceEditRun->setKeySequence(set.m_keyRunHotkey);
    ui->keySequenceEditStop->setKeySequence(set.m_keyStopHotkey);
    // The stored count is capped at 10000 before the cast to int.
    ui->spinBoxTimes->setValue(static_cast<int>(std::min<uint32_t>(set.m_uCycleValue, 10000)));
    // Cycle type 0 is the fixed-count choice; any other value checks the cycle button.
    ui->radioButtonTimes->setChecked(set.m_uCycleType == 0);
    ui->radioButtonCycle->setChecked(set.m_uCycleType != 0);

    // Below the edits: the keys that another program holds.
    m_pLabelHeld = new QLabel(ui->groupBoxB);
    m_pLabelHeld->setObjectName(QStringLiteral("labelHeld"));
    m_pLabelHeld->setWordWrap(true);
    m_pLabelHeld->setStyleSheet(QStringLiteral("color: #c00000;"));
    ui->verticalLayout_2->addWidget(m_pLabelHeld);
    connect(ui->keySequenceEditRun, &QKeySequenceEdit::keySequenceChanged, this, &CSetting::ShowHeldHotkeys);
    connect(ui->keySequenceEditStop, &QKeySequenceEdit::keySequenceChanged, this, &CSetting::ShowHeldHotkeys);
    ShowHeldHotkeys();
}

void CSetting::ShowHeldHotkeys() {
    // The dialog's own hotkeys are dropped while it exists, so whoever holds
    // a key now is another program.
    QStringList lines;
    if (QxtGlobalShortcut::heldElsewhere(ui->keySequenceEditRun->keySequence()))
        lines << HotkeyHeldText(true, ui->keySequenceEditRun->keySequence());
    if (QxtGlobalShortcut::heldElsewhere(ui->keySequenceEditStop->keySequence()))
        lines << HotkeyHeldText(false, ui->keySequenceEditStop->keySequence());
    m_pLabelHeld->setText(lines.join(QLatin1Char('\n')));
    m_pLabelHeld->setVisible(!lines.isEmpty());
    FitHeldLine();
}

void CSetting::FitHeldLine() {
    QLayout* top = layout();
    if (!top)
        return;
    // Activating the layout first lets heightForWidth count the label's new text.
    top->activate();
    const int needed = heightForWidth(width());
    if (needed <= 0)
        return;
    // The dialog only grows here; its height is never reduced.
    setMinimumHeight(needed);
    if (height() < needed)
        resize(width(), needed);
}

void CSetting::showEvent(QShowEvent* event) {
    // At show time the dialog has its final width, so the wrapped height is measured again.
    QDialog::showEvent(event);
    FitHeldLine();
}

CSetting::~CSetting() { delete ui; }

#include "PromptBox.h"

void ShowSettingDialog(QWidget* parent) {
    CSetting dialog(parent);
    CPromptBox::Exec(dialog);
    // The values are read back whatever way the dialog closed, and any choice other than the fixed
    // count is stored as cycle type 1.
    CGlobalSet& set = GLOBAL_SET;
    set.m_uCycleValue = static_cast<uint32_t>(dialog.ui->spinBoxTimes->value());
    set.m_uCycleType = dialog.ui->radioButtonTimes->isChecked() ? 0 : 1;
    set.m_keyRunHotkey = dialog.ui->keySequenceEditRun->keySequence();
    set.m_keyStopHotkey = dialog.ui->keySequenceEditStop->keySequence();
}
