// The editor window on a small screen: an Xvfb of the test's own at
// 1024 x 768, and the fitting rule for other screens and frames.

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "RVRunHelper.h"
#include "Resources.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

TEST(ScreenFitTest, WantedSizeWhereItFitsElseTheAvailableArea) {
    struct SCase {
        QRect wanted;
        QMargins frame;
        QRect available;
        QRect fitted;
    };
    const QRect form(0, 0, 1280, 795);
    const SCase cases[] = {
        // Room enough: unchanged.
        {form, {}, {0, 0, 1920, 1080}, form},
        {{100, 50, 1280, 795}, {2, 30, 2, 2}, {0, 0, 1920, 1080}, {100, 50, 1280, 795}},
        // 1280 x 800 with a title bar: as high as fits, the frame on screen.
        {form, {0, 30, 0, 0}, {0, 0, 1280, 800}, {0, 30, 1280, 770}},
        // A panel takes the top of a 1024 x 768 screen.
        {form, {1, 24, 1, 1}, {0, 28, 1024, 740}, {1, 52, 1022, 715}},
        // A second screen to the right; the window is pulled inside.
        {{1900, 900, 800, 600}, {}, {1920, 0, 1024, 768}, {1920, 168, 800, 600}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.fitted, FitOnScreen(c.wanted, c.frame, c.available))
            << c.available.width() << "x" << c.available.height();
}

TEST(ScreenFitTest, EditorWindowFitsA1024x768Screen) {
    MACRO_MGR.Load();
    MainWindow window(nullptr);
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!window.windowHandle()->isExposed() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QSize(1024, 768), QGuiApplication::primaryScreen()->size());
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    // As large as the screen allows, not shrunk past that.
    EXPECT_EQ(1024, window.frameGeometry().width());
    EXPECT_GE(window.height(), 700);
    GLOBAL_VAL.m_pCurtMacro = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    char home[] = "/tmp/ravlin-screen-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home, 1);
    int rc = 1;
    {
        CXvfb xvfb("1024x768x24");
        if (xvfb.Display().empty()) {
            (void)std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.Why().c_str());  // rc stays 1
        } else {
            setenv("DISPLAY", xvfb.Display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QString::fromLocal8Bit(home) + QStringLiteral("/config"));
            RVClient::CRVRunHelper::GetInstance().SetRequestHook(
                [](unsigned char, const google::protobuf::Message&, google::protobuf::Message*) { return 0; });
            QApplication app(argc, argv);
            RavlinInitResources();
            rc = RUN_ALL_TESTS();
        }
    }
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return rc;
}
