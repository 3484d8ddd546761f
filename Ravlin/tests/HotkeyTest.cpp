// Global shortcuts on a real X server: an Xvfb of the test's own, keys pressed
// with XTest from a second connection, as another program would.

#include "GlobalSet.h"
#include "GlobalVal.h"
#include "PromptBox.h"
#include "Setting.h"
#include "Xvfb.h"
#include "qxtglobalshortcut.h"
#include "ui_Setting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another X client of the same display.
class COtherClient {
public:
    COtherClient() : m_display(XOpenDisplay(qgetenv("DISPLAY").constData())) {}
    ~COtherClient() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // A press in the millisecond of the key's last release is auto-repeat
    // to the shortcuts; no hand presses a key twice within one.
    void Press(KeySym sym, KeySym modifier = NoSymbol) {
        usleep(3000);
        const KeyCode mod = modifier == NoSymbol ? 0 : XKeysymToKeycode(m_display, modifier);
        const KeyCode key = XKeysymToKeycode(m_display, sym);
        if (mod)
            XTestFakeKeyEvent(m_display, mod, True, 0);
        XTestFakeKeyEvent(m_display, key, True, 0);
        XTestFakeKeyEvent(m_display, key, False, 0);
        if (mod)
            XTestFakeKeyEvent(m_display, mod, False, 0);
        XFlush(m_display);
    }
    // A passive grab of the key; false when someone else holds it.
    bool Grab(KeySym sym) {
        m_bRefused = false;
        XErrorHandler old = XSetErrorHandler(&COtherClient::OnError);
        XGrabKey(m_display, XKeysymToKeycode(m_display, sym), 0, DefaultRootWindow(m_display), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(old);
        return !m_bRefused;
    }
    Display* m_display;

private:
    static int OnError(Display*, XErrorEvent*) {
        m_bRefused = true;
        return 0;
    }
    static bool m_bRefused;
};
bool COtherClient::m_bRefused = false;

bool WaitFor(QSignalSpy& spy, int count) {
    QElapsedTimer clock;
    clock.start();
    while (spy.count() < count && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return spy.count() >= count;
}

TEST(HotkeyTest, PressAnywhereEmitsActivatedAlsoWithNumLock) {
    QxtGlobalShortcut run{QKeySequence(Qt::Key_F10)};
    ASSERT_TRUE(run.isValid());
    QSignalSpy spy(&run, SIGNAL(activated()));
    COtherClient other;
    other.Press(XK_F10);
    EXPECT_TRUE(WaitFor(spy, 1));

    // Num Lock on: the lock variant of the grab catches it.
    other.Press(XK_Num_Lock);
    other.Press(XK_F10);
    other.Press(XK_Num_Lock);
    EXPECT_TRUE(WaitFor(spy, 2));
}

TEST(HotkeyTest, ModifiersMustMatch) {
    QxtGlobalShortcut stop{QKeySequence(Qt::CTRL | Qt::Key_F12)};
    ASSERT_TRUE(stop.isValid());
    QSignalSpy spy(&stop, SIGNAL(activated()));
    COtherClient other;
    other.Press(XK_F12);
    other.Press(XK_F12, XK_Control_L);
    ASSERT_TRUE(WaitFor(spy, 1));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(1, spy.count());
}

TEST(HotkeyTest, KeyHeldElsewhereFailsQuietlyAndAReleasedKeyIsFreeAgain) {
    COtherClient holder;
    ASSERT_TRUE(holder.Grab(XK_F9));
    {
        QxtGlobalShortcut refused{QKeySequence(Qt::Key_F9)};
        EXPECT_FALSE(refused.isValid());
    }
    {
        QxtGlobalShortcut mine{QKeySequence(Qt::Key_F8)};
        ASSERT_TRUE(mine.isValid());
        COtherClient other;
        EXPECT_FALSE(other.Grab(XK_F8));
    }
    COtherClient after;
    EXPECT_TRUE(after.Grab(XK_F8));
}

// The editor's side: a key that another program holds is said once, with
// the key, and the properties dialog shows it while it is held.
TEST(HotkeyTest, KeyHeldByAnotherProgramIsReportedOnceAndShownInTheSettings) {
    COtherClient holder;
    ASSERT_TRUE(holder.Grab(XK_F11));
    GLOBAL_SET.m_keyRunHotkey = QKeySequence(Qt::Key_F11);
    GLOBAL_SET.m_keyStopHotkey = QKeySequence(Qt::Key_F12);
    QStringList warnings;
    CPromptBox::SetHook([&warnings](const SPrompt& prompt) {
        if (prompt.eKind == SPrompt::KIND_WARNING)
            warnings << prompt.strText;
        return SPromptAnswer{QMessageBox::Ok, QString()};
    });

    { CAutoHotkey hotkeys; }
    QElapsedTimer clock;
    clock.start();
    while (warnings.isEmpty() && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(1, warnings.size());
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("运行快捷键“F11”已被其他程序占用"))) << warnings[0].toStdString();
    EXPECT_FALSE(warnings[0].contains(QStringLiteral("F12")));
    EXPECT_TRUE(GLOBAL_VAL.m_pRunHotkey->isHeldElsewhere());
    EXPECT_TRUE(GLOBAL_VAL.m_pStopHotkey->isValid());
    EXPECT_FALSE(GLOBAL_VAL.m_pStopHotkey->isHeldElsewhere());

    // Made again (as after the properties dialog): nothing more is said.
    { CAutoHotkey hotkeys; }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(1, warnings.size());

    {
        CSetting dialog(nullptr);
        EXPECT_FALSE(dialog.m_pLabelHeld->isHidden());
        EXPECT_TRUE(dialog.m_pLabelHeld->text().contains(QStringLiteral("运行快捷键“F11”")));
        dialog.ui->keySequenceEditRun->setKeySequence(QKeySequence(Qt::Key_F7));
        EXPECT_TRUE(dialog.m_pLabelHeld->isHidden());
        dialog.ui->keySequenceEditStop->setKeySequence(QKeySequence(Qt::Key_F11));
        EXPECT_FALSE(dialog.m_pLabelHeld->isHidden());
        EXPECT_TRUE(dialog.m_pLabelHeld->text().contains(QStringLiteral("停止快捷键“F11”")));
    }
    GLOBAL_VAL.m_pRunHotkey.reset();
    GLOBAL_VAL.m_pStopHotkey.reset();
    CPromptBox::SetHook(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    CXvfb xvfb;
    if (xvfb.Display().empty()) {
        (void)std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.Why().c_str());  // the exit code says it too
        return 1;
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The settings record is read from (and written to) a store of the test's own.
    char config[] = "/tmp/ravlin-hotkey-XXXXXX";
    if (!mkdtemp(config)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config, 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(config));
    QApplication app(argc, argv);
    GLOBAL_SET.Update(true);
    const int rc = RUN_ALL_TESTS();
    QDir(QString::fromLocal8Bit(config)).removeRecursively();
    return rc;
}
