// The editor with the real engine on an Xvfb of the test's own: the editor's
// start-up runs in this process (its engine client starts the real engine),
// a two-line script is built with the command editors and saved, the run
// hotkey runs it from the mini window, and the key and the text arrive in a
// window of the test while the status mark goes running, then stopped.
// Screenshots of both windows are kept in the build tree. The run hotkey is
// also held as a person holds it, with the server's auto-repeat on, and both
// hotkeys are pressed while a box of the editor is open.

#include "CmdWidget.h"
#include "EditorProcess.h"
#include "EditorSession.h"
#include "EditorTestMain.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "QueueBell.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"
#include "TargetWindow.h"
#include "ui_MainWindow.h"

#include <gtest/gtest.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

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

// The real engine and the editor's windows, for one test each.
class XvfbEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        if (Common::CServerMgr::CheckServer(1))
            GTEST_SKIP() << "an engine of this user is already running";
        ASSERT_TRUE(client.StartServer(RAVLIN_ENGINE_PATH, "ravlin-e2e", RVClient::PRODUCT_ID_RAVLIN));
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(1, record));
        // Each test starts as a first start does, in the editor: a test that
        // showed the mini window last would have the mini window shown, and
        // the editor's table of the scratch script never loaded.
        GLOBAL_SET.m_bNormal = true;
        GLOBAL_SET.m_uCycleType = 0;
        GLOBAL_SET.m_uCycleValue = 1;
        windows = OpenEditor();
        editor = windows.pMainWnd;
        mini = windows.pMiniWnd;
        QObject::connect(mini, &CRavlinFrame::signalStatusUpdate, mini,
                         [this](std::String, DWORD, RUNNING_STATUS status) { statuses.push_back(status); });
    }
    void TearDown() override {
        if (!mini)
            return;
        CPromptBox::SetHook(nullptr);
        CloseEditor(windows);
        client.StopServer();
        const int code = CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10));
        if (engineKilled) {
            // What the killed engine left goes with the next engine; here by hand.
            for (const std::string& name :
                 {Common::CServerMgr::GetSegmentName(1), Common::CServerMgr::GetLockName(1),
                  std::string(record.msg_name), Common::CQueueBell::NameOf(record.msg_name)})
                unlink(("/dev/shm/" + name).c_str());
        } else {
            EXPECT_EQ(1, code);
        }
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
    // The script the editor's table shows.
    std::string TableScript() const {
        std::vector<CCmdWidget*> cmds;
        for (int row = 0; row + 1 < editor->ui->tableWidgetCmdList->rowCount(); ++row)
            cmds.push_back(editor->CmdAt(row));
        return CCmdWidget::GenerateScript(cmds);
    }
    size_t CountOf(RUNNING_STATUS status) const { return std::count(statuses.begin(), statuses.end(), status); }
    // The scratch script types "w" every 100 ms until it is stopped.
    void TypeUntilStopped() {
        AddLine("CCmdDelayWidget", [](CCmdWidget* cmd) { static_cast<CCmdDelayWidget*>(cmd)->m_pMilliseconds->setValue(100); });
        AddKeyPress(Qt::Key_W);
        editor->OnUpdateCmdUI();
        GLOBAL_SET.m_uCycleType = 1;
    }

    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    Common::CServerMgr::SServerData record{};
    SEditorWindows windows;
    MainWindow* editor = nullptr;
    CMyScriptList* mini = nullptr;
    std::vector<int> statuses;
    bool engineKilled = false;
};

size_t TypedW(const CTargetWindow& target) { return std::count(target.m_strTyped.begin(), target.m_strTyped.end(), 'w'); }

QByteArray FileBytes(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
}

int ScriptFiles() { return QDir(MACRO_MGR.m_strFolder).entryList(QDir::Files).size(); }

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
    VelmarLua::CMacroText saved;
    ASSERT_EQ(1, saved.ReadFile(script->file_path()));
    ASSERT_EQ("KeyPress \"W\", 1\nKeyPress \"Q\", 1\n", saved.m_strScript);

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

// While the editor asks about the current script, the run hotkey pressed in
// another window does nothing: "No" to saving keeps the file as it was and
// nothing runs; a question the hotkey's own run opens is not asked twice.
// Once the box is gone the hotkey runs again.
TEST_F(XvfbEndToEndTest, TheRunHotkeyDoesNothingWhileTheEditorAsks) {
    AddKeyPress(Qt::Key_W);
    VelmarLua::CMacro* first = SaveAs(QStringLiteral("first"));
    ASSERT_EQ("first", first->macro_name());
    editor->ui->actionNew->trigger();
    VelmarLua::CMacro* fresh = GLOBAL_VAL.m_pCurtMacro;
    ASSERT_NE(first, fresh);
    auto bytes = [](const VelmarLua::CMacro* script) {
        QFile file(QFile::decodeName(QByteArray::fromStdString(script->file_path())));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
    };
    const QByteArray kept = bytes(fresh);
    AddKeyPress(Qt::Key_Q);
    editor->OnUpdateCmdUI();

    CTargetWindow target;
    std::vector<QString> asked;
    int answer = QMessageBox::No;
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        asked.push_back(prompt.strText);
        if (asked.size() == 1) {
            target.Focus();
            target.PressKey(XK_F10);
            Pump([] { return false; }, 1000, &target);
        }
        return SPromptAnswer{answer, QString()};
    });
    QTableWidget* list = editor->ui->tableWidgetScript;
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 1)->text() == QStringLiteral("first"))
            list->selectRow(row);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].contains(QStringLiteral("是否保存"))) << asked[0].toStdString();
    Pump([] { return false; }, 300, &target);
    EXPECT_EQ(first, GLOBAL_VAL.m_pCurtMacro);
    EXPECT_EQ(kept, bytes(fresh));
    EXPECT_TRUE(statuses.empty());

    // A question of the hotkey's own run: F10 again meanwhile asks nothing more.
    auto* text = dynamic_cast<VelmarLua::CMacroText*>(first);
    ASSERT_NE(nullptr, text);
    text->m_strScript = "SayString \"a\\b\"\nKeyPress \"W\", 1\n";
    ASSERT_TRUE(CMacroMgr::SaveMacro(text));
    emit editor->signalActive();
    asked.clear();
    answer = QMessageBox::Cancel;
    target.Focus();
    target.PressKey(XK_F10);
    EXPECT_TRUE(Pump([&] { return !asked.empty(); }, 20000, &target));
    Pump([] { return false; }, 300, &target);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].contains(QStringLiteral("反斜杠"))) << asked[0].toStdString();
    EXPECT_TRUE(statuses.empty());

    // The box is gone: the hotkey is the editor's again, and "No" runs the
    // file as it stands (a Backspace for "\\b").
    answer = QMessageBox::No;
    target.PressKey(XK_F10);
    EXPECT_TRUE(Pump([&] { return asked.size() == 2; }, 20000, &target));
    // The box took the focus from where the hotkey's run would type: no run.
    Pump([] { return false; }, 300, &target);
    EXPECT_TRUE(statuses.empty());
    target.PressKey(XK_F10);
    EXPECT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_STOPPED) > 0; }, 20000, &target));
    EXPECT_EQ(2u, asked.size());
    EXPECT_EQ("a\bw", target.m_strTyped);
    CPromptBox::SetHook(nullptr);
}

// A run going and a box of the editor open, the keys pressed in another
// window: under a question the stop hotkey stops the run and does nothing
// else (the box stays unanswered, nothing is saved or made), and the run
// hotkey neither pauses the run nor runs it again once stopped. Under the
// properties dialog, where the keys are changed, neither key acts.
TEST_F(XvfbEndToEndTest, TheStopHotkeyStopsARunWhileAQuestionIsOpen) {
    TypeUntilStopped();
    VelmarLua::CMacro* scratch = GLOBAL_VAL.m_pCurtMacro;
    const int rows = editor->ui->tableWidgetCmdList->rowCount();
    struct SCase {
        const char* pszBox;
        QAction* pOpen;
        SPrompt::KIND eKind;
        int nAnswer;
        bool bStops;
    };
    const SCase cases[] = {
        {"the save question", editor->ui->actionNew, SPrompt::KIND_QUESTION, QMessageBox::Cancel, true},
        {"the properties dialog", editor->ui->actionSet, SPrompt::KIND_DIALOG, QDialog::Rejected, false},
    };
    CTargetWindow target;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszBox);
        target.Focus();
        target.Clear();
        statuses.clear();
        target.PressKey(XK_F10);
        ASSERT_TRUE(Pump([&] { return TypedW(target) >= 2; }, 20000, &target)) << "typed: " << target.m_strTyped;
        const QByteArray file = FileBytes(scratch->file_path());
        const int files = ScriptFiles();
        // The run wrote the table to the file: the table is made to differ,
        // so that a save would show.
        auto* delay = static_cast<CCmdDelayWidget*>(editor->CmdAt(0));
        delay->m_pMilliseconds->setValue(delay->m_pMilliseconds->value() + 10);
        VelmarLua::CMacroText stored;
        ASSERT_EQ(1, stored.ReadFile(scratch->file_path()));
        ASSERT_NE(stored.m_strScript, TableScript());

        std::vector<SPrompt::KIND> asked;
        CPromptBox::SetHook([&](const SPrompt& prompt) {
            asked.push_back(prompt.eKind);
            if (asked.size() > 1)
                return SPromptAnswer{QMessageBox::Cancel, QString()};
            // F10 would pause the run: the typing goes on.
            const size_t typed = TypedW(target);
            target.PressKey(XK_F10);
            EXPECT_TRUE(Pump([&] { return TypedW(target) >= typed + 3; }, 20000, &target));
            target.PressKey(XK_F12);
            if (c.bStops) {
                EXPECT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_STOPPED) > 0; }, 20000, &target));
                // Keys already on their way arrive; then nothing more, also
                // not from F10, which would run the script again.
                Pump([] { return false; }, 300, &target);
                const std::string stopped = target.m_strTyped;
                target.PressKey(XK_F10);
                Pump([] { return false; }, 1000, &target);
                EXPECT_EQ(stopped, target.m_strTyped);
            } else {
                const size_t more = TypedW(target);
                EXPECT_TRUE(Pump([&] { return TypedW(target) >= more + 3; }, 20000, &target));
            }
            EXPECT_EQ(1u, asked.size());
            return SPromptAnswer{c.nAnswer, QString()};
        });
        c.pOpen->trigger();
        CPromptBox::SetHook(nullptr);
        EXPECT_EQ(std::vector<SPrompt::KIND>{c.eKind}, asked);
        std::vector<int> expected = {RVClient::RUNNING_STATUS_RUNNING};
        if (c.bStops)
            expected.push_back(RVClient::RUNNING_STATUS_STOPPED);
        EXPECT_EQ(expected, statuses);
        EXPECT_EQ(scratch, GLOBAL_VAL.m_pCurtMacro);
        EXPECT_EQ(rows, editor->ui->tableWidgetCmdList->rowCount());
        EXPECT_EQ(file, FileBytes(scratch->file_path()));
        EXPECT_EQ(files, ScriptFiles());
        if (!c.bStops) {
            target.PressKey(XK_F12);
            EXPECT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_STOPPED) > 0; }, 20000, &target));
        }
    }
}

// The engine gone under a question: the stop hotkey finds it gone and the
// run shows stopped at once, but the box that tells of it waits for the
// question's answer instead of covering the question.
TEST_F(XvfbEndToEndTest, AnEngineGoneUnderAQuestionIsToldAfterTheAnswer) {
    TypeUntilStopped();
    CTargetWindow target;
    target.Focus();
    target.PressKey(XK_F10);
    ASSERT_TRUE(Pump([&] { return TypedW(target) >= 2; }, 20000, &target)) << "typed: " << target.m_strTyped;

    std::vector<QString> asked;
    CPromptBox::SetHook([&](const SPrompt& prompt) {
        asked.push_back(prompt.strText);
        if (asked.size() > 1)
            return SPromptAnswer{QMessageBox::Ok, QString()};
        engineKilled = kill(static_cast<pid_t>(record.process_id), SIGKILL) == 0;
        EXPECT_TRUE(engineKilled);
        target.PressKey(XK_F12);
        EXPECT_TRUE(Pump([&] { return CountOf(RVClient::RUNNING_STATUS_STOPPED) > 0; }, 20000, &target));
        // Past a few of the client's looks at the engine.
        Pump([] { return false; }, 1000, &target);
        EXPECT_EQ(1u, asked.size());
        return SPromptAnswer{QMessageBox::Cancel, QString()};
    });
    editor->ui->actionNew->trigger();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].contains(QStringLiteral("是否保存"))) << asked[0].toStdString();
    EXPECT_TRUE(Pump([&] { return asked.size() == 2; }, 20000));
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(QStringLiteral("脚本执行引擎已停止运行。"), asked[1]);
}

}  // namespace

int main(int argc, char** argv) { RunEditorTests(argc, argv, "xe2e", TEST_DISPLAY_XVFB); }
