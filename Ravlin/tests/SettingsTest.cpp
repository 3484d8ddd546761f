// Settings store, properties dialog, hotkey switch and the key edit.

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "PromptBox.h"
#include "Setting.h"
#include "TestMain.h"
#include "qxtglobalshortcut.h"
#include "ui_Setting.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QSettings>

namespace {

// The file that Update(false) writes and Update(true) reads, under the test's home.
QString StoreFile() { return TestHome() + QStringLiteral("/config/Dovrak/Ravlin.conf"); }

class SettingsTest : public ::testing::Test {
protected:
    // Removing the store and then loading gives every test the defaults as its starting point.
    void SetUp() override {
        QFile::remove(StoreFile());
        GLOBAL_SET.Update(true);
    }
    // Dropped after each test because one test's hook captures its locals.
    void TearDown() override { CPromptBox::SetHook(nullptr); }
};

TEST_F(SettingsTest, EmptyStoreGivesDefaults) {
    const CGlobalSet& set = GLOBAL_SET;
    EXPECT_TRUE(set.m_bNormal);
    EXPECT_TRUE(set.m_bMiniList);
    EXPECT_TRUE(set.m_bEditList);
    EXPECT_EQ(0u, set.m_uCycleType);
    EXPECT_EQ(1u, set.m_uCycleValue);
    EXPECT_EQ(QKeySequence(Qt::Key_F10), set.m_keyRunHotkey);
    EXPECT_EQ(QKeySequence(Qt::Key_F12), set.m_keyStopHotkey);
}

// Update(false) saves and Update(true) loads. Keys are sorted because allKeys gives no set order.
TEST_F(SettingsTest, SaveWritesTheSevenKeysAndLoadReadsThemBack) {
    CGlobalSet& set = GLOBAL_SET;
    set.m_bNormal = false;
    set.m_uCycleType = 1;
    set.m_uCycleValue = 42;
    set.m_keyStopHotkey = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
    set.Update(false);

    QSettings store(StoreFile(), QSettings::IniFormat);
    QStringList keys = store.allKeys();
    keys.sort();
    EXPECT_EQ((QStringList{"Cycle/Type", "Cycle/Value", "Hotkey/Run", "Hotkey/Stop", "Software/EditList",
                           "Software/MiniList", "Software/Normal"}),
              keys);
    // Key sequences are stored as text, with the modifiers written out, as in "Ctrl+Shift+K".
    EXPECT_EQ(QStringLiteral("F10"), store.value("Hotkey/Run").toString());
    EXPECT_EQ(QStringLiteral("Ctrl+Shift+K"), store.value("Hotkey/Stop").toString());
    EXPECT_EQ(42u, store.value("Cycle/Value").toUInt());

    // Changed away from the stored values, so the load is seen to overwrite them.
    set.m_bNormal = true;
    set.m_uCycleValue = 1;
    set.Update(true);
    EXPECT_FALSE(set.m_bNormal);
    EXPECT_EQ(1u, set.m_uCycleType);
    EXPECT_EQ(42u, set.m_uCycleValue);
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), set.m_keyStopHotkey);
}

TEST_F(SettingsTest, MalformedValuesFallBackToTheirDefaults) {
    {
        QSettings store(StoreFile(), QSettings::IniFormat);
        store.setValue("Cycle/Type", "endless");
        store.setValue("Cycle/Value", "-");
        store.setValue("Hotkey/Run", "Ctrl+Bogus+Key");
        store.setValue("Hotkey/Stop", "F3");
    }
    // Text that is not a number, and a key sequence that does not parse, each fall back to their
    // own default; a valid "F3" is read as it stands.
    GLOBAL_SET.Update(true);
    EXPECT_EQ(0u, GLOBAL_SET.m_uCycleType);
    EXPECT_EQ(1u, GLOBAL_SET.m_uCycleValue);
    EXPECT_EQ(QKeySequence(Qt::Key_F10), GLOBAL_SET.m_keyRunHotkey);
    EXPECT_EQ(QKeySequence(Qt::Key_F3), GLOBAL_SET.m_keyStopHotkey);
}

// The dialog is answered through the prompt seam: the hook plays the user.
TEST_F(SettingsTest, PropertiesDialogCopiesItsValuesBackAndRenewsTheHotkeys) {
    { CAutoHotkey live; }
    // The run hotkey remains after the CAutoHotkey has gone out of scope.
    ASSERT_TRUE(GLOBAL_VAL.m_pRunHotkey);
    // The dialog clamps this to 10000 and copies 10000 back, so the value changes even though the
    // user never touched it.
    GLOBAL_SET.m_uCycleValue = 20000;  // outside the spin box's range
    bool dropped = false;
    // The hook plays the user. It checks that both hotkeys were dropped while the dialog is open
    // and that the dialog starts from the current values. It then picks the cycle mode and sets F7
    // as the run key.
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        auto* dialog = qobject_cast<CSetting*>(prompt.pDialog);
        EXPECT_NE(nullptr, dialog);
        dropped = !GLOBAL_VAL.m_pRunHotkey && !GLOBAL_VAL.m_pStopHotkey;
        EXPECT_FALSE(dialog->ui->keySequenceEditRun->m_bSingleKey);
        EXPECT_EQ(QKeySequence(Qt::Key_F10), dialog->ui->keySequenceEditRun->keySequence());
        EXPECT_EQ(10000, dialog->ui->spinBoxTimes->value());
        EXPECT_TRUE(dialog->ui->radioButtonTimes->isChecked());
        dialog->ui->radioButtonCycle->setChecked(true);
        dialog->ui->keySequenceEditRun->setKeySequence(QKeySequence(Qt::Key_F7));
        return SPromptAnswer{0, QString()};  // closed without OK: values still count
    });
    ShowSettingDialog(nullptr);
    EXPECT_TRUE(dropped);
    // The radio choice becomes type 1, the run key becomes F7, and the stop key keeps its F12.
    EXPECT_EQ(1u, GLOBAL_SET.m_uCycleType);
    EXPECT_EQ(10000u, GLOBAL_SET.m_uCycleValue);
    ASSERT_TRUE(GLOBAL_VAL.m_pRunHotkey);
    EXPECT_EQ(QKeySequence(Qt::Key_F7), GLOBAL_VAL.m_pRunHotkey->shortcut());
    EXPECT_EQ(QKeySequence(Qt::Key_F12), GLOBAL_VAL.m_pStopHotkey->shortcut());
    // No window system here: the shortcut exists but holds no key.
    EXPECT_FALSE(GLOBAL_VAL.m_pRunHotkey->isValid());
}

// One key press fed to a fresh edit, and the single combination it must leave behind.
struct SKeyCase {
    bool bSingleKey;
    int nKey;
    Qt::KeyboardModifiers modifiers;
    int nExpected;
};

// Single-key mode strips Ctrl and Shift but keeps the keypad flag. A bare modifier key is stored
// as that key alone, without its modifier flags.
TEST(KeySequenceEditExTest, EveryPressGivesOneCombination) {
    const SKeyCase cases[] = {
        {false, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A | Qt::CTRL | Qt::SHIFT},
        {true, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A},
        {false, Qt::Key_Shift, Qt::ShiftModifier, Qt::Key_Shift},
        {false, Qt::Key_Control, Qt::ControlModifier | Qt::AltModifier, Qt::Key_Control},
        {true, Qt::Key_5, Qt::KeypadModifier | Qt::ControlModifier, Qt::Key_5 | Qt::KeypadModifier},
        {false, Qt::Key_F5, Qt::AltModifier, Qt::Key_F5 | Qt::ALT},
    };
    for (const SKeyCase& c : cases) {
        QKeySequenceEditEx edit(c.bSingleKey);
        // A two-key sequence is set first, so the result shows that the press replaces it rather
        // than adding to it.
        edit.setKeySequence(QKeySequence(Qt::Key_Q, Qt::Key_W));
        QKeyEvent press(QEvent::KeyPress, c.nKey, c.modifiers);
        QCoreApplication::sendEvent(&edit, &press);
        EXPECT_EQ(QKeySequence(c.nExpected), edit.keySequence())
            << "key " << c.nKey << " single " << c.bSingleKey;
    }
}

}  // namespace
