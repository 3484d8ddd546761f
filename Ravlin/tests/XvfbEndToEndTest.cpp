// The editor with the real engine on an Xvfb of the test's own: the editor's
// start-up runs in this process (its engine client starts the real engine),
// a two-line script is built with the command editors and saved, the run
// hotkey runs it from the mini window, and the key and the text arrive in a
// window of the test while the status mark goes running, then stopped.
// Screenshots of both windows are kept in the build tree. The run hotkey is
// also held as a person holds it, with the server's auto-repeat on.

#include "CmdWidget.h"
#include "EditorProcess.h"
#include "EditorSession.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "Macro.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "Resources.h"
#include "ServerMgr.h"
#include "Xvfb.h"
#include "ui_MainWindow.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSettings>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/prctl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

QString g_home;

// A plain X window of the test that takes the keyboard focus.
class CTargetWindow {
public:
    CTargetWindow() : m_display(XOpenDisplay(nullptr)) {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 1300, 800, 200, 100, 0, 0,
                                       WhitePixel(m_display, screen));
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
        Focus();
    }
    ~CTargetWindow() {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    void Focus() {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    // Collects the text of the key presses received so far, and every key
    // event as "+sym" or "-sym".
    void Drain() {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            char text[8] = {0};
            KeySym sym = NoSymbol;
            const int length = XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr);
            if (const char* name = XKeysymToString(sym))
                m_keyEvents.push_back((event.type == KeyPress ? "+" : "-") + std::string(name));
            if (event.type == KeyPress && length > 0)
                m_strTyped += text;
        }
    }
    void PressKey(KeySym sym) {
        Key(sym, true);
        Key(sym, false);
    }
    void Key(KeySym sym, bool bDown) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), bDown ? True : False, 0);
        XFlush(m_display);
    }
    void AutoRepeat(bool bOn) {
        XKeyboardControl control;
        control.auto_repeat_mode = bOn ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
        XSync(m_display, False);
    }
    // The events of the given keys, in order.
    std::vector<std::string> EventsOf(const std::set<std::string>& keys) const {
        std::vector<std::string> out;
        for (const std::string& e : m_keyEvents)
            if (keys.count(e.substr(1)))
                out.push_back(e);
        return out;
    }
    void Clear() {
        m_strTyped.clear();
        m_keyEvents.clear();
    }
    std::string m_strTyped;
    std::vector<std::string> m_keyEvents;

private:
    Display* m_display;
    Window m_window;
};

// Counts the key events that reach any widget of this process.
class CKeyCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (dynamic_cast<QKeyEvent*>(event))
            ++m_nKeys;
        return false;
    }
    int m_nKeys = 0;
};

QPushButton* InsertButton(MainWindow* w, const char* className) {
    for (CCmdWidget* cmd : w->ui->widgetCmdPane->findChildren<CCmdWidget*>())
        if (QString::fromLatin1(cmd->metaObject()->className()) == QLatin1String(className))
            return cmd->GetInsertButton();
    return nullptr;
}

template <typename TCondition>
bool Pump(TCondition done, int ms, CTargetWindow* target = nullptr) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (target)
            target->Drain();
    }
    return done();
}

// The real engine and the editor's windows, for one test each.
class XvfbEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        if (Common::CServerMgr::CheckServer(1))
            GTEST_SKIP() << "an engine of this user is already running";
        ASSERT_TRUE(client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-e2e", RVClient::PRODUCT_ID_RAVLIN));
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));
        windows = OpenEditor();
        editor = windows.pMainWnd;
        mini = windows.pMiniWnd;
        QObject::connect(mini, &CRavlinFrame::signalStatusUpdate, mini,
                         [this](std::String, DWORD, RUNNING_STATUS status) { statuses.push_back(status); });
    }
    void TearDown() override {
        if (!mini)
            return;
        CloseEditor(windows);
        client.StopServer();
        EXPECT_EQ(1, CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10)));
        // The engine removes its record when it ends; one left by a failed run goes here.
        if (!Common::CServerMgr::CheckServer(1))
            boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(1).c_str());
    }

    // A line from the command editors, after the last one.
    void AddLine(const char* className, const std::function<void(CCmdWidget*)>& fill) {
        editor->ui->tableWidgetCmdList->setCurrentCell(-1, -1);
        for (CCmdWidget* cmd : editor->ui->widgetCmdPane->findChildren<CCmdWidget*>())
            if (QString::fromLatin1(cmd->metaObject()->className()) == QLatin1String(className)) {
                fill(cmd);
                cmd->GetInsertButton()->click();
            }
    }
    void AddKeyPress(Qt::Key key) {
        AddLine("CCmdKeyPressWidget", [key](CCmdWidget* cmd) {
            static_cast<CCmdKeyPressWidget*>(cmd)->m_pKey->setKeySequence(QKeySequence(key));
        });
    }
    // Saves the window's script under a new name; it becomes the current one.
    VelmarLua::CMacro* SaveAs(const QString& name) {
        editor->OnUpdateCmdUI();
        CPromptBox::SetHook([name](const SPrompt&) { return SPromptAnswer{QMessageBox::Ok, name}; });
        editor->ui->actionSave->trigger();
        CPromptBox::SetHook(nullptr);
        return GLOBAL_VAL.m_pCurtMacro;
    }
    size_t CountOf(RUNNING_STATUS status) const { return std::count(statuses.begin(), statuses.end(), status); }

    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    Common::CServerMgr::SServerData record{};
    SEditorWindows windows;
    MainWindow* editor = nullptr;
    CMyScriptList* mini = nullptr;
    std::vector<int> statuses;
};

TEST_F(XvfbEndToEndTest, BuildSaveRunFromTheHotkeyAndQuit) {
    ASSERT_TRUE(editor->isVisible());

    // Two lines from the command editors: a key press and a say string
    // whose backslashes must be typed as they stand.
    editor->ui->tableWidgetCmdList->setCurrentCell(-1, -1);
    editor->ui->widgetCmdPane->findChild<CCmdKeyPressWidget*>()->m_pKey->setKeySequence(QKeySequence(Qt::Key_A));
    InsertButton(editor, "CCmdKeyPressWidget")->click();
    editor->ui->tableWidgetCmdList->setCurrentCell(-1, -1);
    editor->ui->widgetCmdPane->findChild<CCmdSayStringWidget*>()->m_pText->setText(QStringLiteral("C:\\temp\\new"));
    InsertButton(editor, "CCmdSayStringWidget")->click();
    editor->OnUpdateCmdUI();
    CPromptBox::SetHook([](const SPrompt&) { return SPromptAnswer{QMessageBox::Ok, QStringLiteral("e2e")}; });
    editor->ui->actionSave->trigger();
    CPromptBox::SetHook(nullptr);
    VelmarLua::CMacro* script = GLOBAL_VAL.m_pCurtMacro;
    ASSERT_EQ("e2e", script->macro_name());
    VelmarLua::CMacroText saved;
    ASSERT_EQ(1, saved.ReadFile(script->file_path()));
    EXPECT_EQ("KeyPress \"A\", 1\nSayString \"C:\\\\temp\\\\new\"\n", saved.m_strScript);

    const QString shots = QString::fromLocal8Bit(RAVLIN_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    QApplication::processEvents();
    QApplication::primaryScreen()->grabWindow(editor->winId()).save(shots + QStringLiteral("/xvfb-editor.png"));

    CTargetWindow target;
    Pump([] { return false; }, 200, &target);
    target.Focus();
    target.PressKey(XK_F10);  // the run hotkey, grabbed by the editor
    EXPECT_TRUE(Pump([&] { return target.m_strTyped.find("new") != std::string::npos; }, 20000, &target))
        << "typed: " << target.m_strTyped;
    EXPECT_TRUE(Pump([&] { return !statuses.empty() && statuses.back() == RVClient::RUNNING_STATUS_STOPPED; }, 20000,
                     &target));
    EXPECT_EQ("aC:\\temp\\new", target.m_strTyped);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(RVClient::RUNNING_STATUS_RUNNING, statuses.front());
    EXPECT_EQ(RVClient::RUNNING_STATUS_STOPPED, statuses.back());
    EXPECT_EQ(QStringLiteral("目前0个脚本正在运行"), mini->ui.labelStatus->text());
    EXPECT_EQ(1, script->m_eRunningStatus);

    emit mini->signalActive();
    Pump([] { return false; }, 200);
    QApplication::primaryScreen()->grabWindow(mini->winId()).save(shots + QStringLiteral("/xvfb-mini.png"));
    QApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/xvfb-screen.png"));
}

// The run hotkey held as long as a person holds it, or longer: the keyboard
// is not the editor's while the run types, whatever the hold and however
// many runs came before, and auto-repeat starts no second run.
TEST_F(XvfbEndToEndTest, AHeldRunHotkeyLosesNoKeyAndStartsOneRun) {
    AddKeyPress(Qt::Key_W);
    AddKeyPress(Qt::Key_Q);
    VelmarLua::CMacro* script = SaveAs(QStringLiteral("held"));
    ASSERT_EQ("held", script->macro_name());

    CTargetWindow target;
    target.AutoRepeat(true);
    CKeyCounter editorKeys;
    qApp->installEventFilter(&editorKeys);
    const std::set<std::string> keys = {"w", "q"};
    const std::vector<std::string> once = {"+w", "-w", "+q", "-q"};
    for (int holdMs : {0, 0, 150, 1000, 0}) {
        SCOPED_TRACE("F10 held " + std::to_string(holdMs) + " ms");
        target.Focus();
        Pump([] { return false; }, 100, &target);
        target.Clear();
        statuses.clear();
        target.Key(XK_F10, true);
        Pump([] { return false; }, holdMs, &target);
        target.Key(XK_F10, false);
        EXPECT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_STOPPED) > 0; }, 20000, &target));
        // A second run would have begun by now.
        Pump([] { return false; }, 300, &target);
        EXPECT_EQ(once, target.EventsOf(keys));
        EXPECT_EQ(1u, CountOf(RVClient::RUNNING_STATUS_STOPPED));
    }
    qApp->removeEventFilter(&editorKeys);
    EXPECT_EQ(0, editorKeys.m_nKeys);
}

// A held run hotkey on a running script pauses it once, through the
// auto-repeat of a hold longer than the repeat delay; a tap continues it.
// Short delays, so that a pause takes hold at once.
TEST_F(XvfbEndToEndTest, AHeldRunHotkeyOnARunningScriptPausesItOnce) {
    for (int i = 0; i < 30; ++i)
        AddLine("CCmdDelayWidget", [](CCmdWidget* cmd) { static_cast<CCmdDelayWidget*>(cmd)->m_pMilliseconds->setValue(50); });
    AddKeyPress(Qt::Key_W);
    AddKeyPress(Qt::Key_Q);
    VelmarLua::CMacro* script = SaveAs(QStringLiteral("held-pause"));
    ASSERT_EQ("held-pause", script->macro_name());

    CTargetWindow target;
    target.AutoRepeat(true);
    target.Focus();
    Pump([] { return false; }, 100, &target);
    target.PressKey(XK_F10);
    ASSERT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_RUNNING) > 0; }, 20000, &target));

    target.Key(XK_F10, true);
    Pump([] { return false; }, 1200, &target);
    target.Key(XK_F10, false);
    EXPECT_TRUE(Pump([&] { return !statuses.empty() && statuses.back() == RVClient::RUNNING_STATUS_PAUSED; }, 20000,
                     &target));
    // Past the script's delay: a paused run types nothing.
    Pump([] { return false; }, 1000, &target);
    EXPECT_EQ(1u, CountOf(RVClient::RUNNING_STATUS_PAUSED));
    EXPECT_EQ(RVClient::RUNNING_STATUS_PAUSED, statuses.back());
    EXPECT_EQ("", target.m_strTyped);

    target.PressKey(XK_F10);
    EXPECT_TRUE(Pump([&] { return statuses.back() == RVClient::RUNNING_STATUS_STOPPED; }, 20000, &target));
    EXPECT_EQ((std::vector<std::string>{"+w", "-w", "+q", "-q"}), target.EventsOf({"w", "q"}));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The engine, started detached, is adopted by this process when its
    // intermediate parent leaves, so its exit code can be collected.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto xvfb = std::make_unique<CXvfb>("1600x1000x24");
    if (xvfb->Display().empty())
        return 1;
    char pattern[] = "/tmp/ravlin-xe2e-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    g_home = QString::fromLocal8Bit(pattern);
    QDir(g_home).mkpath(QStringLiteral("config"));
    QDir(g_home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(g_home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", pattern, 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").toLocal8Bit().constData(), 1);
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("TZ", "UTC", 1);
    unsetenv("RV_INPUT_BACKEND");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_home + QStringLiteral("/config"));
    int rc;
    {
        QApplication app(argc, argv);
        RavlinInitResources();
        GLOBAL_SET.Update(true);
        rc = RUN_ALL_TESTS();
    }
    QDir(g_home).removeRecursively();
    xvfb.reset();
    if (std::fflush(nullptr) != 0 && rc == 0)
        rc = 1;
    // The process-wide records would write the settings into the removed home.
    _exit(rc);
}
