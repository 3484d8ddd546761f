// The editor with the real engine on an Xvfb of the test's own: the editor's
// start-up runs in this process (its engine client starts the real engine),
// a two-line script is built with the command editors and saved, the run
// hotkey runs it from the mini window, and the key and the text arrive in a
// window of the test while the status mark goes running, then stopped.
// Screenshots of both windows are kept in the build tree.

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
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/prctl.h>

#include <memory>

namespace {

QString g_home;

// A plain X window of the test that takes the keyboard focus.
class CTargetWindow {
public:
    CTargetWindow() : m_display(XOpenDisplay(nullptr)) {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 1300, 800, 200, 100, 0, 0,
                                       WhitePixel(m_display, screen));
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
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
    // Collects the text of the key presses received so far.
    void Drain() {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress)
                continue;
            char text[8] = {0};
            KeySym sym = NoSymbol;
            if (XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr) > 0)
                m_strTyped += text;
        }
    }
    void PressKey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
    }
    std::string m_strTyped;

private:
    Display* m_display;
    Window m_window;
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

TEST(XvfbEndToEndTest, BuildSaveRunFromTheHotkeyAndQuit) {
    if (Common::CServerMgr::CheckServer(1))
        GTEST_SKIP() << "an engine of this user is already running";
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    ASSERT_TRUE(client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-e2e", RVClient::PRODUCT_ID_RAVLIN));
    Common::CServerMgr::SServerData record;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));

    SEditorWindows windows = OpenEditor();
    MainWindow* editor = windows.pMainWnd;
    CMyScriptList* mini = windows.pMiniWnd;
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

    std::vector<int> statuses;
    QObject::connect(mini, &CRavlinFrame::signalStatusUpdate, mini,
                     [&](std::String, DWORD, RUNNING_STATUS status) { statuses.push_back(status); });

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

    CloseEditor(windows);
    client.StopServer();
    EXPECT_EQ(1, CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10)));
    // The engine removes its record when it ends; one left by a failed run goes here.
    if (!Common::CServerMgr::CheckServer(1))
        boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(1).c_str());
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
