// Resources, translation and the start-up settings.

#include "StartUp.h"
#include "TestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPixmap>
#include <QSettings>

namespace {

TEST(StartupTest, EveryPictureLoadsAndTheMeasuredOnesHaveTheirSizes) {
    const char* names[] = {"run",  "pause", "continue", "stop",   "srun",     "ssrun",    "spause", "sspause",
                           "doc",  "sdoc",  "save",     "alter",  "new",      "record",   "attr",   "del",
                           "up",   "down",  "undo",     "redo",   "mini",     "side",     "istop",  "irun",
                           "list", "edit",  "location", "panehide", "paneshow", "tips", "Ravlin"};
    for (const char* name : names)
        EXPECT_FALSE(QPixmap(QStringLiteral(":/png/%1.png").arg(QLatin1String(name))).isNull()) << name;
    EXPECT_EQ(QSize(149, 62), QPixmap(":/png/tips.png").size());
    EXPECT_EQ(QSize(39, 48), QPixmap(":/png/location.png").size());
    EXPECT_EQ(QSize(96, 96), QPixmap(":/png/Ravlin.png").size());
}

TEST(StartupTest, TranslationOnlyForItsLocale) {
    EXPECT_FALSE(InstallTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_TRUE(QFile::exists(":/lang/Ravlin_zh_CN.qm"));
    EXPECT_TRUE(InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)));
    EXPECT_EQ(QStringLiteral("运行"), QCoreApplication::translate("CRavlinFrame", "运行"));
}

TEST(StartupTest, EngineStartWaitSetting) {
    QSettings store(QStringLiteral("Dovrak"), QStringLiteral("Ravlin"));
    store.remove(QStringLiteral("Engine/StartWait"));
    EXPECT_EQ(10000u, EngineStartWait());
    store.setValue(QStringLiteral("Engine/StartWait"), 2500);
    store.sync();
    EXPECT_EQ(2500u, EngineStartWait());
    for (const char* bad : {"soon", "0", "-5", "999999999"}) {
        store.setValue(QStringLiteral("Engine/StartWait"), QString::fromLatin1(bad));
        store.sync();
        EXPECT_EQ(10000u, EngineStartWait()) << bad;
    }
    store.remove(QStringLiteral("Engine/StartWait"));
}

}  // namespace
