#include "Setting.h"

#include "ui_Setting.h"

CSetting::CSetting(QWidget* parent) : QDialog(parent), ui(new Ui::CSetting) {
    ui->setupUi(this);
    ui->keySequenceEditRun->m_bSingleKey = false;
    ui->keySequenceEditStop->m_bSingleKey = false;

    const CGlobalSet& set = GLOBAL_SET;
    ui->keySequenceEditRun->setKeySequence(set.m_keyRunHotkey);
    ui->keySequenceEditStop->setKeySequence(set.m_keyStopHotkey);
    ui->spinBoxTimes->setValue(static_cast<int>(std::min<uint32_t>(set.m_uCycleValue, 10000)));
    ui->radioButtonTimes->setChecked(set.m_uCycleType == 0);
    ui->radioButtonCycle->setChecked(set.m_uCycleType != 0);
}

CSetting::~CSetting() { delete ui; }

#include "PromptBox.h"

void ShowSettingDialog(QWidget* parent) {
    CSetting dialog(parent);
    CPromptBox::Exec(dialog);
    CGlobalSet& set = GLOBAL_SET;
    set.m_uCycleValue = static_cast<uint32_t>(dialog.ui->spinBoxTimes->value());
    set.m_uCycleType = dialog.ui->radioButtonTimes->isChecked() ? 0 : 1;
    set.m_keyRunHotkey = dialog.ui->keySequenceEditRun->keySequence();
    set.m_keyStopHotkey = dialog.ui->keySequenceEditStop->keySequence();
}
