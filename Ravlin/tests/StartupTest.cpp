// Resources, translation and the start-up settings.

#include "CmdWidget.h"
#include "KeySequenceEditEx.h"
#include "StartUp.h"
#include "TestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QFile>
#include <QPixmap>
#include <QSettings>

namespace {

// Each named picture must load from the resource path ":/png/<name>.png"; only tips, location and
// Ravlin are also checked for exact pixel sizes.
TEST(StartupTest, EveryPictureLoadsAndTheMeasuredOnesHaveTheirSizes) {
    const char* names[] = {"run", "pause", "continue", "stop", "srun", "ssrun", "spause", "sspause",
                           "doc", "sdoc", "save", "alter", "new", "record", "attr", "del",
                           "up", "down", "undo", "redo", "mini", "side", "istop", "irun",
                           "list", "edit", "location", "panehide", "paneshow", "tips", "Ravlin"};
    for (const char* name : names)
        EXPECT_FALSE(QPixmap(QStringLiteral(":/png/%1.png").arg(QLatin1String(name))).isNull()) << name;
    EXPECT_EQ(QSize(149, 62), QPixmap(":/png/tips.png").size());
    EXPECT_EQ(QSize(39, 48), QPixmap(":/png/location.png").size());
    EXPECT_EQ(QSize(96, 96), QPixmap(":/png/Ravlin.png").size());
}

// InstallTranslation returns false for an English United States locale and true for Chinese China,
// whose file ":/lang/Ravlin_zh_CN.qm" must be in the resources.
TEST(StartupTest, TranslationOnlyForItsLocale) {
    EXPECT_FALSE(InstallTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_TRUE(QFile::exists(":/lang/Ravlin_zh_CN.qm"));
    EXPECT_TRUE(InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)));
    // The source text is already Chinese, so the lookup in the "CRavlinFrame" context must give
    // back that same text.
    EXPECT_EQ(QStringLiteral("运行"), QCoreApplication::translate("CRavlinFrame", "运行"));
}

// Qt's own texts follow the editor into Chinese whatever the locale, and key
// texts still read and write in their portable form beside the translation.
TEST(StartupTest, QtsOwnTextsAreChineseAndKeyTextsStayPortable) {
    // The editor's translation is first tried for English, so the Chinese Qt texts below come from
    // InstallQtTranslation, which must succeed.
    InstallTranslation(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(InstallQtTranslation());

    // The inner QLineEdit of the key edit must show Qt's Chinese placeholder.
    QKeySequenceEditEx edit(true);
    const QLineEdit* line = edit.findChild<QLineEdit*>();
    ASSERT_NE(nullptr, line);
    EXPECT_EQ(QStringLiteral("按快捷方式"), line->placeholderText());

    // Button labels of both QMessageBox and QDialogButtonBox must be Qt's Chinese texts, with the
    // mnemonic kept as in "是(&Y)".
    QMessageBox question(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(QStringLiteral("是(&Y)"), question.button(QMessageBox::Yes)->text());
    EXPECT_EQ(QStringLiteral("否(&N)"), question.button(QMessageBox::No)->text());
    EXPECT_EQ(QStringLiteral("取消"), question.button(QMessageBox::Cancel)->text());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(QStringLiteral("确定"), box.button(QDialogButtonBox::Ok)->text());
    EXPECT_EQ(QStringLiteral("取消"), box.button(QDialogButtonBox::Cancel)->text());

    // The edit shows Qt's Chinese key name; the line keeps the portable one.
    const std::string lines = "KeyPress \"Space\", 1\nKeyDown \"Return\", 2\nKeyGroup \"Ctrl+Space\"\n";
    // Three lines parse into three commands; the first key field shows Qt's Chinese name for
    // Space, yet GenerateScript must return the input unchanged, so "Space" and "Return" survive
    // the round trip.
    std::vector<CCmdWidget*> cmds = CCmdWidget::ParserScript(lines);
    ASSERT_EQ(3u, cmds.size());
    EXPECT_EQ(QStringLiteral("空格"), static_cast<CCmdKeyPressWidget*>(cmds[0])->m_pKey->findChild<QLineEdit*>()->text());
    EXPECT_EQ(lines, CCmdWidget::GenerateScript(cmds));
    // ParserScript hands back owned pointers, freed here.
    qDeleteAll(cmds);
    // With translations installed, NativeText parsing of "F10" must still give Key_F10.
    EXPECT_EQ(QKeySequence(Qt::Key_F10), QKeySequence(QStringLiteral("F10"), QKeySequence::NativeText));
}

// With the "Engine/StartWait" key absent, EngineStartWait falls back to 10000.
TEST(StartupTest, EngineStartWaitSetting) {
    QSettings store(QStringLiteral("Dovrak"), QStringLiteral("Ravlin"));
    store.remove(QStringLiteral("Engine/StartWait"));
    EXPECT_EQ(10000u, EngineStartWait());
    // A valid 2500 comes back as it is; sync writes it before EngineStartWait reads.
    store.setValue(QStringLiteral("Engine/StartWait"), 2500);
    store.sync();
    EXPECT_EQ(2500u, EngineStartWait());
    // Text, zero, a negative and a very large value all fall back to 10000.
    for (const char* bad : {"soon", "0", "-5", "999999999"}) {
        store.setValue(QStringLiteral("Engine/StartWait"), QString::fromLatin1(bad));
        store.sync();
        EXPECT_EQ(10000u, EngineStartWait()) << bad;
    }
    // The key is removed so later runs start without it.
    store.remove(QStringLiteral("Engine/StartWait"));
}

}  // namespace
