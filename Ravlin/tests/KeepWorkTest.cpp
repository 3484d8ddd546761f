// The editor keeps the user's work: files rewritten only for the user's own
// changes, failed file operations shown and undone, quoted texts kept whole,
// and a deleted current script replaced by the empty scratch script.

#include "EditorFixture.h"
#include "LineFormat.h"

#include <QCursor>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines the command editors make, and lines they cannot show.
const std::string kHandMade =
    "Delay  100\n"
    "Call Foo()\n"
    "Dim x = 3\n"
    "\n"
    "  Delay 5\n"
    "SayString \"plain\"\r\n"
    "Delay 7";

class KeepWorkTest : public CEditorFixture {
protected:
    // From here on, runs counts the run requests that reach the engine client.
    void CountRuns() {
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message&, google::protobuf::Message*) {
                runs += id == 3 ? 1 : 0;
                return 0;
            });
    }
    // The current script, its repeat taken as the global one, so that a run
    // rewrites nothing for it.
    VelmarLua::CMacro* TakeItsRepeat() {
        VelmarLua::CMacro* script = GLOBAL_VAL.m_pCurtMacro;
        GLOBAL_SET.m_uCycleType = script->repeat_type();
        GLOBAL_SET.m_uCycleValue = script->repeat_time();
        return script;
    }
    // The SayString row's text changed in its command editor, as by 修改.
    void AlterSayString(int row, const QString& text) {
        Table()->clearSelection();
        Table()->selectRow(row);
        fnAnswer = [text](const SPrompt& prompt) {
            auto* say = qobject_cast<CCmdSayStringWidget*>(prompt.pDialog);
            if (!say)
                return static_cast<int>(QMessageBox::Cancel);
            say->m_pText->setText(text);
            return static_cast<int>(QDialog::Accepted);
        };
        main->OnAlter();
        fnAnswer = nullptr;
    }
    // F10, and the run's end at once.
    void RunAndEnd(VelmarLua::CMacro* script) {
        mini->OnRun();
        mini->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
        main->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    }

    int runs = 0;
};

#ifdef RAVLIN_RVRUN_PATH
// The text a run of the script's file types.
std::string TypedByRun(const char* name) {
    QProcess run;
    run.start(QStringLiteral(RAVLIN_RVRUN_PATH), {CEditorFixture::PathOf(name)});
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return "no run: " + run.readAllStandardError().toStdString();
    std::string typed;
    for (const QString& line : QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("text ")))
            typed += line.mid(5).toStdString();
    return typed;
}
#endif

TEST_F(KeepWorkTest, HandWrittenFileIsNotRewrittenByOpeningRunningOrSwitching) {
    HandWritten("job", kHandMade);
    HandWritten("other", "Delay 1\n");
    const QByteArray before = Bytes("job");
    Open();
    Choose("job");
    ASSERT_EQ("job", CurrentName());
    EXPECT_EQ("Delay 100\nSayString \"plain\"\n", Lines());
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("job"));
    EXPECT_FALSE(main->ui->actionSave->isEnabled());

    // F10: the silent save before the run, the run, its end, and F10 again.
    main->show();
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    GLOBAL_SET.m_uCycleType = job->repeat_type();
    GLOBAL_SET.m_uCycleValue = job->repeat_time();
    mini->OnRun();
    main->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_RUNNING);
    mini->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    main->OnSignalStatusUpdate(job->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    main->OnUpdateCmdUI();
    EXPECT_FALSE(main->ui->actionSave->isEnabled());
    mini->OnRun();

    // Switching away and back asks nothing.
    Choose("other");
    EXPECT_EQ("other", CurrentName());
    Choose("job");
    main->OnUpdateCmdUI();
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(before, Bytes("job"));
}

// Lines with single backslashes are rewritten only on the user's word: "No"
// runs the file as it stands, "Yes" doubles them (the line ends kept; a last
// line without one is no row and stays); each script is asked once.
TEST_F(KeepWorkTest, SingleBackslashLinesAreRewrittenOnlyOnTheUsersWord) {
    HandWritten("kept", "SayString \"C:\\temp\\new\"\r\nDelay 5\n");
    HandWritten("doubled", "Delay 5\r\nKeyGroup \"Ctrl+\\\"\r\nSayString \"p\\q\"\nSayString \"x\\y\"");
    const QByteArray before = Bytes("kept");
    CountRuns();
    Open();
    main->show();
    for (const char* name : {"kept", "doubled"}) {
        Choose(name);
        VelmarLua::CMacro* script = TakeItsRepeat();
        nAnswer = name == std::string("kept") ? QMessageBox::No : QMessageBox::Yes;
        const size_t asked = prompts.size();
        const int ran = runs;
        mini->OnRun();
        ASSERT_EQ(asked + 1, prompts.size()) << name;
        EXPECT_EQ(SPrompt::KIND_QUESTION, prompts.back().eKind);
        mini->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
        mini->OnRun();
        EXPECT_EQ(asked + 1, prompts.size()) << name;
        EXPECT_EQ(ran + 2, runs) << name;
    }
    EXPECT_EQ(before, Bytes("kept"));
    EXPECT_EQ("Delay 5\r\nKeyGroup \"Ctrl+\\\\\"\r\nSayString \"p\\\\q\"\nSayString \"x\\y\"", StoredScript("doubled"));
    EXPECT_EQ("Delay 5\nKeyGroup \"Ctrl+\\\\\"\nSayString \"p\\\\q\"\n", Lines());
}

// "Yes" in that box changes the named lines' bytes in the file and no other:
// the markup as it was written, each line's own line end (LF or CRLF), a
// text split over CDATA sections, a last line without line end.
TEST_F(KeepWorkTest, SingleBackslashYesChangesNoOtherByteOfTheFile) {
    auto file = [](const std::string& name, const std::string& script) {
        return "<?xml version=\"1.0\"?>\n<RVScript  SyntaxVersion=\"3\">\n  <General><MacroID>" + name +
               "-0000-4000-8000-000000000000</MacroID><MacroName>x</MacroName></General>\n"
               "  <!-- by hand -->\n  <Repeat><Number>1</Number><Type>0</Type></Repeat>\n"
               "  <Script>" +
               script + "</Script>\n</RVScript>";
    };
    auto crlf = [](std::string text) {
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
        return text;
    };
    const std::string lines = "Delay 5\nSayString \"C:\\temp\"\nKeyGroup \"Ctrl+\\\"\nSayString \"x\\y\"";
    const std::string doubled = "Delay 5\nSayString \"C:\\\\temp\"\nKeyGroup \"Ctrl+\\\\\"\nSayString \"x\\y\"";
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"lf", file("lf", "<![CDATA[" + lines + "]]>"), file("lf", "<![CDATA[" + doubled + "]]>")},
        {"crlf", crlf(file("crlf", "<![CDATA[" + lines + "]]>")), crlf(file("crlf", "<![CDATA[" + doubled + "]]>"))},
        {"split", file("split", "<![CDATA[Delay 1\r\nSayString \"]]]]><![CDATA[>\\q\"\r\n]]>"),
         file("split", "<![CDATA[Delay 1\r\nSayString \"]]]]><![CDATA[>\\\\q\"\r\n]]>")},
    };
    for (const auto& c : cases) {
        QFile out(PathOf(c.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(static_cast<qint64>(c.before.size()), out.write(c.before.data(), static_cast<qint64>(c.before.size())));
    }
    Open();
    main->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(c.name);
        ASSERT_EQ(c.name, CurrentName());
        VelmarLua::CMacro* script = GLOBAL_VAL.m_pCurtMacro;
        GLOBAL_SET.m_uCycleType = script->repeat_type();
        GLOBAL_SET.m_uCycleValue = script->repeat_time();
        const size_t asked = prompts.size();
        mini->OnRun();
        ASSERT_EQ(asked + 1, prompts.size());
        EXPECT_EQ(QByteArray::fromStdString(c.after), Bytes(c.name));
        // The library knows its own write: no outside change to speak of.
        EXPECT_EQ(DISK_SAME, MACRO_MGR.DiskState(script));
        mini->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
    }
}

// A save writes each single-backslash line the user did not edit as it was
// read, whether the question before a run was answered "No" or never asked,
// with LF or CRLF, with or without its cell; such rows stay marked. A row the
// user edits is written as it shows, and Undo puts its line back.
TEST_F(KeepWorkTest, SingleBackslashLinesTheUserDidNotEditAreSavedAsRead) {
    const struct {
        const char* name;
        const char* eol;
        bool bAsked;
    } cases[] = {{"lf", "\n", true}, {"crlf", "\r\n", false}};
    // Far enough down that the last row has no cell until it is shown. The
    // rows between are in the form a save writes any other row in (LF).
    const int filler = 150;
    const int far = 3 + filler;
    for (const auto& c : cases) {
        std::string script = std::string("SayString \"a\\b\"") + c.eol + "Delay 5" + c.eol + "MessageBox \"m\\n\"" + c.eol;
        for (int i = 0; i < filler; ++i)
            script += "Delay 1\n";
        script += std::string("KeyPress \"\\\", 1") + c.eol;
        EditorWritten(c.name, script);
    }
    Open();
    main->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string eol = c.eol;
        auto replaced = [](QByteArray bytes, const std::string& from, const std::string& to) {
            const int at = bytes.indexOf(QByteArray::fromStdString(from));
            return at < 0 ? QByteArray("?") : bytes.replace(at, static_cast<int>(from.size()), to.c_str());
        };
        const QByteArray original = Bytes(c.name);
        Table()->scrollToTop();
        Choose(c.name);
        ASSERT_EQ(c.name, CurrentName());
        ASSERT_EQ(nullptr, Table()->cellWidget(far, 0));
        VelmarLua::CMacro* script = GLOBAL_VAL.m_pCurtMacro;
        if (c.bAsked) {
            GLOBAL_SET.m_uCycleType = script->repeat_type();
            GLOBAL_SET.m_uCycleValue = script->repeat_time();
            nAnswer = QMessageBox::No;
            mini->OnRun();
            ASSERT_EQ(1u, prompts.size());
            mini->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
            main->OnSignalStatusUpdate(script->macro_id(), 9, RVClient::RUNNING_STATUS_STOPPED);
            ASSERT_EQ(original, Bytes(c.name));
        }
        prompts.clear();

        // Another row edited and saved: only its bytes change.
        static_cast<CCmdDelayWidget*>(main->CmdAt(1))->m_pMilliseconds->setValue(6);
        main->OnUpdateCmdUI();
        main->ui->actionSave->trigger();
        EXPECT_TRUE(prompts.empty());
        const QByteArray saved = replaced(original, "Delay 5" + eol, "Delay 6\n");
        EXPECT_EQ(saved, Bytes(c.name));
        ASSERT_EQ(nullptr, Table()->cellWidget(far, 0));
        EXPECT_TRUE(main->CmdAt(0)->IsMarkedLoneBackslash());
        EXPECT_TRUE(main->CmdAt(2)->IsMarkedLoneBackslash());
        EXPECT_TRUE(main->CmdAt(far)->IsMarkedLoneBackslash());

        // A marked row edited in its editor is written as it shows, and
        // loses its mark once saved; the other marked rows keep theirs.
        AlterSayString(0, QStringLiteral("a\\bc"));
        prompts.clear();
        main->OnUpdateCmdUI();
        main->ui->actionSave->trigger();
        EXPECT_EQ(replaced(saved, "SayString \"a\\b\"" + eol, "SayString \"a\\\\bc\"\n"), Bytes(c.name));
        EXPECT_FALSE(main->CmdAt(0)->IsMarkedLoneBackslash());
        EXPECT_TRUE(main->CmdAt(2)->IsMarkedLoneBackslash());

        // Undone, and two marked rows far apart deleted and given back (one
        // of them out of view then): the lines as read.
        main->OnUndo();
        Table()->clearSelection();
        for (int row : {2, far})
            Table()->selectionModel()->select(Table()->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        main->OnCmdDel();
        main->OnUndo();
        main->OnUpdateCmdUI();
        main->ui->actionSave->trigger();
        EXPECT_EQ(saved, Bytes(c.name));
        EXPECT_TRUE(main->CmdAt(0)->IsMarkedLoneBackslash());
        EXPECT_TRUE(main->CmdAt(2)->IsMarkedLoneBackslash());
        EXPECT_TRUE(main->CmdAt(far)->IsMarkedLoneBackslash());
        EXPECT_TRUE(prompts.empty());
    }
}

// A row edited before the question and undone after it shows its line as
// read again: the next run asks about that row alone, and "Yes" has it
// typed as the row shows it.
TEST_F(KeepWorkTest, MarkedRowUndoneAfterTheQuestionIsAskedAboutBeforeItRuns) {
    HandWritten("undone", "SayString \"first\"\nSayString \"a\\b\"\nSayString \"c\\td\"\n");
    CountRuns();
    Open();
    main->show();
    Choose("undone");
    ASSERT_EQ("undone", CurrentName());
    VelmarLua::CMacro* script = TakeItsRepeat();
    auto run = [this, script] {
        prompts.clear();
        RunAndEnd(script);
    };
    auto names = [this](int row) {
        return !prompts.empty() && prompts.back().strText.contains(QStringLiteral("第%1行").arg(row));
    };

    AlterSayString(1, QStringLiteral("a\\bc"));
    main->OnUpdateCmdUI();
    nAnswer = QMessageBox::Yes;
    run();
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_TRUE(names(3));
    EXPECT_FALSE(names(2));
    EXPECT_EQ(1, runs);

    main->OnUndo();
    auto* row2 = qobject_cast<CCmdSayStringWidget*>(main->CmdAt(1));
    ASSERT_NE(nullptr, row2);
    EXPECT_EQ(QStringLiteral("a\\b"), row2->m_pText->text());
    EXPECT_TRUE(row2->IsMarkedLoneBackslash());
    main->OnUpdateCmdUI();
    main->ui->actionSave->trigger();
    EXPECT_EQ("SayString \"first\"\nSayString \"a\\b\"\nSayString \"c\\\\td\"\n", StoredScript("undone"));

    run();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_TRUE(names(2));
    EXPECT_FALSE(names(3));
    EXPECT_EQ(2, runs);
    EXPECT_EQ("SayString \"first\"\nSayString \"a\\\\b\"\nSayString \"c\\\\td\"\n", StoredScript("undone"));
    EXPECT_FALSE(main->CmdAt(1)->IsMarkedLoneBackslash());
    run();
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(3, runs);
#ifdef RAVLIN_RVRUN_PATH
    EXPECT_EQ("firsta\\bc\\td", TypedByRun("undone"));
#endif
}

// An answer holds for its rows while they stay in the table, moved or not,
// and across a switch to another script or window; a row that Undo or Redo
// puts back has none, and "Yes" then doubles only the rows the box names.
TEST_F(KeepWorkTest, AnswersStayWithTheirRowsAndRowsPutBackAreAskedAgain) {
    HandWritten("answered", "SayString \"a\\tb\"\nSayString \"c\\nd\"\nDelay 5\n");
    HandWritten("other", "Delay 1\n");
    CountRuns();
    Open();
    main->show();
    Choose("answered");
    ASSERT_EQ("answered", CurrentName());
    VelmarLua::CMacro* script = TakeItsRepeat();
    auto select = [this](int row) {
        Table()->clearSelection();
        Table()->selectRow(row);
    };
    auto moveDown = [this, &select] {
        select(1);
        main->OnDown();
    };
    auto switchAwayAndBack = [this] {
        Choose("other");
        Choose("answered");
    };
    auto deleteAndUndo = [this, &select] {
        select(1);
        main->OnCmdDel();
        main->OnUndo();
    };
    auto deleteUndoAndHide = [this, &deleteAndUndo] {
        deleteAndUndo();
        main->OnShowMini();
    };
    auto redoAndUndo = [this] {
        main->OnRedo();
        main->OnUndo();
    };
    auto alterFirst = [this] { AlterSayString(0, QStringLiteral("edited")); };
    const struct {
        const char* what;
        std::function<void()> edit;
        int nAnswer;
        std::vector<int> named;  // the rows the box names; none: no box
        bool bRuns;
    } steps[] = {
        {"first run", [] {}, QMessageBox::No, {1, 2}, true},
        {"moved down", moveDown, QMessageBox::Yes, {}, true},
        {"move undone", [this] { main->OnUndo(); }, QMessageBox::Yes, {}, true},
        {"switched away and back", switchAwayAndBack, QMessageBox::Yes, {}, true},
        {"deleted and undone", deleteAndUndo, QMessageBox::Cancel, {2}, false},
        {"cancelled before", [] {}, QMessageBox::No, {2}, true},
        {"deleted and undone, run from the mini window", deleteUndoAndHide, QMessageBox::No, {2}, true},
        {"editor shown again", [this] { mini->OnShowEdit(); }, QMessageBox::Yes, {}, true},
        {"edited", alterFirst, QMessageBox::Yes, {}, true},
        {"edit undone", [this] { main->OnUndo(); }, QMessageBox::No, {1}, true},
        {"redone and undone", redoAndUndo, QMessageBox::Yes, {1}, true},
        {"after yes", [] {}, QMessageBox::Yes, {}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        main->OnUpdateCmdUI();
        prompts.clear();
        nAnswer = step.nAnswer;
        const int ran = runs;
        RunAndEnd(script);
        EXPECT_EQ(step.bRuns ? ran + 1 : ran, runs);
        if (step.named.empty()) {
            EXPECT_TRUE(prompts.empty());
            continue;
        }
        ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
        for (int row = 1; row <= 3; ++row)
            EXPECT_EQ(std::count(step.named.begin(), step.named.end(), row) != 0,
                      prompts[0].strText.contains(QStringLiteral("第%1行").arg(row)))
                << row;
    }
    EXPECT_EQ("SayString \"a\\\\tb\"\nSayString \"c\\nd\"\nDelay 5\n", StoredScript("answered"));
    EXPECT_FALSE(main->CmdAt(0)->IsMarkedLoneBackslash());
    EXPECT_TRUE(main->CmdAt(1)->IsMarkedLoneBackslash());
}

TEST_F(KeepWorkTest, SaveThatDropsHiddenLinesAsksAndKeepsTheFileByDefault) {
    HandWritten("job", kHandMade);
    HandWritten("other", "Delay 1\n");
    const QByteArray before = Bytes("job");
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    const std::string edited = "Delay 100\nSayString \"plain\"\nDelay 1000\n";
    ASSERT_EQ(edited, Lines());
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));

    // Ctrl+S, the answer being the box's default; then a switch, saved
    // there and refused the same way: nothing written, nothing lost, no switch.
    fnAnswer = [](const SPrompt& prompt) {
        return prompt.strText.contains(QStringLiteral("是否保存")) ? QMessageBox::Yes : prompt.eDefault;
    };
    main->ui->actionSave->trigger();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ(SPrompt::KIND_QUESTION, prompts[0].eKind);
    EXPECT_EQ(QMessageBox::No, prompts[0].eDefault);
    EXPECT_TRUE(prompts[0].strText.contains(QStringLiteral(" 4 行"))) << prompts[0].strText.toStdString();
    Choose("other");
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION, SPrompt::KIND_QUESTION, SPrompt::KIND_QUESTION}),
              Kinds());
    EXPECT_EQ("job", CurrentName());
    EXPECT_EQ(edited, Lines());
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));
    EXPECT_TRUE(main->ui->actionSave->isEnabled());
    EXPECT_EQ(before, Bytes("job"));

    // Undone back to the loaded table: a save writes nothing, asks nothing.
    prompts.clear();
    main->ui->actionUndo->trigger();
    main->OnUpdateCmdUI();
    main->ui->actionSave->trigger();
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(QString(), Mark("job"));
    EXPECT_FALSE(main->ui->actionSave->isEnabled());
    EXPECT_EQ(before, Bytes("job"));

    // Redone and agreed: the table is written and the mark goes.
    fnAnswer = nullptr;
    main->ui->actionRedo->trigger();
    main->OnUpdateCmdUI();
    main->ui->actionSave->trigger();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_EQ(edited, StoredScript("job"));
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("job"));
    EXPECT_FALSE(main->ui->actionSave->isEnabled());
}

// Library files that cannot be changed: as another user, since the owner's
// permissions do not hold for a privileged test user.
class CReadOnlyLibrary {
public:
    CReadOnlyLibrary() {
        Mode(S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH, S_IRUSR | S_IRGRP | S_IROTH);
        if (geteuid() == 0) {
            // The other user must get through the home to the library.
            chmod(QFile::encodeName(TestHome()).constData(), 0755);
            m_bSwitched = seteuid(65534) == 0;
        }
    }
    ~CReadOnlyLibrary() {
        if (m_bSwitched && seteuid(0) != 0)
            ADD_FAILURE() << "cannot return to the test's user";
        chmod(QFile::encodeName(TestHome()).constData(), 0700);
        Mode(S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    }
    bool Holds() const { return geteuid() != 0; }

private:
    static void Mode(mode_t folder, mode_t file) {
        for (const QFileInfo& entry : QDir(CEditorFixture::Folder()).entryInfoList(QDir::Files))
            chmod(QFile::encodeName(entry.filePath()).constData(), file);
        chmod(QFile::encodeName(CEditorFixture::Folder()).constData(), folder);
    }
    bool m_bSwitched = false;
};

TEST_F(KeepWorkTest, FailedFileOperationsShowTheSystemErrorAndChangeNothing) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    const std::string edited = "Delay 1\nDelay 1000\n";
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    auto lastBox = [this] { return prompts.empty() ? QString() : prompts.back().strText; };
    {
        CReadOnlyLibrary readOnly;
        if (!readOnly.Holds())
            GTEST_SKIP() << "no user without write access to the library";

        // Save, and the save of a switch: a box each, the edit and the mark kept.
        main->ui->actionSave->trigger();
        ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
        EXPECT_TRUE(lastBox().contains(denied)) << lastBox().toStdString();
        EXPECT_TRUE(lastBox().contains(PathOf("job"))) << lastBox().toStdString();
        main->OnUpdateCmdUI();
        EXPECT_EQ(QStringLiteral("*"), Mark("job"));
        EXPECT_TRUE(main->ui->actionSave->isEnabled());
        nAnswer = QMessageBox::Yes;
        Choose("other");
        EXPECT_EQ(SPrompt::KIND_WARNING, prompts.back().eKind);
        EXPECT_EQ("job", CurrentName());
        EXPECT_EQ(edited, Lines());
        EXPECT_EQ("Delay 1\n", dynamic_cast<VelmarLua::CMacroText*>(GLOBAL_VAL.m_pCurtMacro)->m_strScript);

        // New: no row for a file that is not there. The edit is put aside
        // first (undone, and a save that has nothing to write) so that New
        // asks nothing.
        main->ui->actionUndo->trigger();
        main->OnUpdateCmdUI();
        prompts.clear();
        main->ui->actionSave->trigger();
        EXPECT_TRUE(prompts.empty());
        main->ui->actionNew->trigger();
        ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
        EXPECT_TRUE(lastBox().contains(denied)) << lastBox().toStdString();
        EXPECT_EQ(2, main->ui->tableWidgetScript->rowCount());
        EXPECT_EQ(2, mini->ui.tableWidget->rowCount());
        EXPECT_EQ("job", CurrentName());

        // Delete: the row, the file and the current script stay.
        prompts.clear();
        nAnswer = QMessageBox::Ok;
        main->ui->tableWidgetScript->selectRow(RowOf("job"));
        main->ui->actionSDel->trigger();
        ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION, SPrompt::KIND_WARNING}), Kinds());
        EXPECT_TRUE(lastBox().contains(denied)) << lastBox().toStdString();
        EXPECT_NE(-1, RowOf("job"));
        EXPECT_TRUE(QFile::exists(PathOf("job")));
        EXPECT_EQ("job", CurrentName());

        // Rename: the library reports why, and keeps the name and the file.
        QString name = QStringLiteral("moved");
        QString error;
        EXPECT_FALSE(MACRO_MGR.RenameMacro(GLOBAL_VAL.m_pCurtMacro, name, &error));
        EXPECT_TRUE(error.contains(denied)) << error.toStdString();
        EXPECT_EQ("job", CurrentName());
        EXPECT_TRUE(QFile::exists(PathOf("job")));
    }
    // Writable again: the kept edit is saved.
    main->ui->actionRedo->trigger();
    main->OnUpdateCmdUI();
    ASSERT_EQ(edited, Lines());
    main->ui->actionSave->trigger();
    EXPECT_EQ(edited, StoredScript("job"));
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("job"));
}

// A script the user may not write, in a folder that takes new files: the
// box names the file once, with the system's reason.
TEST_F(KeepWorkTest, ReadOnlyScriptIsNamedOnceInTheBox) {
    HandWritten("job", "Delay 1\n");
    const QByteArray before = Bytes("job");
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    const QByteArray path = QFile::encodeName(PathOf("job"));
    ASSERT_EQ(0, chmod(path.constData(), 0444));
    ASSERT_EQ(0, chmod(QFile::encodeName(Folder()).constData(), 0777));
    ASSERT_EQ(0, chmod(QFile::encodeName(TestHome()).constData(), 0755));
    // A privileged user writes anything: as another user then, real and
    // effective, since the save asks with either; the saved id comes back.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, setresuid(65534, 65534, 0));
    }
    main->ui->actionSave->trigger();
    if (root) {
        ASSERT_EQ(0, setresuid(0, 0, 0));
    }
    chmod(QFile::encodeName(TestHome()).constData(), 0700);
    chmod(QFile::encodeName(Folder()).constData(), 0755);
    chmod(path.constData(), 0644);

    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    const QString box = prompts[0].strText;
    EXPECT_EQ(1, box.count(PathOf("job"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QString::fromLocal8Bit(std::strerror(EACCES)))) << box.toStdString();
    EXPECT_EQ(before, Bytes("job"));
}

// A write that fails part-way (the file size limit of the process here, as a
// full disk would) leaves the old file whole.
TEST_F(KeepWorkTest, SaveFailingPartWayKeepsTheOldFile) {
    HandWritten("job", "Delay 1\n");
    const QByteArray before = Bytes("job");
    Open();
    Choose("job");
    for (int i = 0; i < 20; ++i)
        Insert<CCmdDelayWidget>();
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    main->ui->actionSave->trigger();
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    EXPECT_NE(SIG_ERR, std::signal(SIGXFSZ, oldHandler));

    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << prompts[0].strText.toStdString();
    EXPECT_EQ(before, Bytes("job"));
    EXPECT_EQ((QStringList{QStringLiteral("job.RVS"), QStringLiteral("temp.dat")}),
              QDir(Folder()).entryList(QDir::Files));
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));

    // Room again: saved, and the file keeps its mode.
    const QByteArray path = QFile::encodeName(PathOf("job"));
    ASSERT_EQ(0, chmod(path.constData(), 0600));
    main->ui->actionSave->trigger();
    const std::string lines = Lines();
    EXPECT_EQ(lines, StoredScript("job"));
    EXPECT_EQ(21, std::count(lines.begin(), lines.end(), '\n'));
    struct stat st;
    ASSERT_EQ(0, stat(path.constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777u);
}

TEST_F(KeepWorkTest, ScratchScriptSavedIntoAReadOnlyLibraryStaysWithItsEdits) {
    Open();
    Insert<CCmdDelayWidget>();
    CReadOnlyLibrary readOnly;
    if (!readOnly.Holds())
        GTEST_SKIP() << "no user without write access to the library";
    main->ui->actionSave->trigger();
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_INPUT, SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts.back().strText.contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_EQ(0, main->ui->tableWidgetScript->rowCount());
    EXPECT_EQ("无标题", CurrentName());
    EXPECT_EQ("Delay 1000\n", Lines());
}

TEST_F(KeepWorkTest, RenameIntoAReadOnlyLibraryShowsWhyAndKeepsTheName) {
    HandWritten("job", "Delay 1\n");
    Open();
    Choose("job");
    main->show();
    QTableWidget* list = main->ui->tableWidgetScript;
    QCursor::setPos(list->mapToGlobal(list->rect().center()));
    if (!list->rect().contains(list->mapFromGlobal(QCursor::pos())))
        GTEST_SKIP() << "this platform cannot place the pointer";
    CReadOnlyLibrary readOnly;
    if (!readOnly.Holds())
        GTEST_SKIP() << "no user without write access to the library";
    main->OnRename();
    list->item(RowOf("job"), 1)->setText(QStringLiteral("moved"));
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_NE(-1, RowOf("job"));
    EXPECT_EQ("job", CurrentName());
    EXPECT_EQ(QStringLiteral("Ravlin-job"), main->windowTitle());
}

TEST_F(KeepWorkTest, DeletingTheCurrentScriptShowsTheEmptyScratchScript) {
    HandWritten("a", "Delay 1\n");
    HandWritten("job", "Delay 2\n");
    HandWritten("z", "Delay 3\n");
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    nAnswer = QMessageBox::Ok;
    main->ui->actionSDel->trigger();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_FALSE(QFile::exists(PathOf("job")));
    EXPECT_EQ(-1, RowOf("job"));
    EXPECT_EQ("无标题", CurrentName());
    EXPECT_EQ(std::string(), Lines());
    EXPECT_EQ(QStringLiteral("Ravlin-无标题"), main->windowTitle());
    EXPECT_TRUE(main->ui->tableWidgetScript->selectedRanges().isEmpty());

    // The first row: its neighbour below is not taken either.
    Choose("a");
    ASSERT_EQ("a", CurrentName());
    main->ui->actionSDel->trigger();
    EXPECT_EQ(-1, RowOf("a"));
    EXPECT_EQ(0, RowOf("z"));
    EXPECT_EQ("无标题", CurrentName());
    EXPECT_EQ(std::string(), Lines());
}

// The library's own failures, without a window: a folder that cannot be made,
// a file already gone.
TEST_F(KeepWorkTest, LibraryReportsWhatFailedAndWhy) {
    HandWritten("gone", "Delay 1\n");
    MACRO_MGR.Load();
    VelmarLua::CMacro* gone = MACRO_MGR.GetFileList()[0].second->front().get();
    ASSERT_TRUE(QFile::remove(PathOf("gone")));
    std::vector<VelmarLua::CMacro*> told;
    MACRO_MGR.SetDeleteListener([&told](VelmarLua::CMacro* m) { told.push_back(m); });
    QString error;
    EXPECT_TRUE(MACRO_MGR.DelMacro(gone, &error));
    EXPECT_EQ(std::vector<VelmarLua::CMacro*>{gone}, told);
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].second->empty());

    // "Documents" is a file: no library folder, nothing listed, and a new
    // script says why it has no file.
    QDir(TestHome() + QStringLiteral("/Documents")).removeRecursively();
    QFile blocker(TestHome() + QStringLiteral("/Documents"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MACRO_MGR.Load();
    ASSERT_EQ(1u, MACRO_MGR.GetFileList().size());
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].second->empty());
    EXPECT_EQ(nullptr, MACRO_MGR.NewMacro(QStringLiteral("x"), &error));
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << error.toStdString();
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].second->empty());
    QFile::remove(TestHome() + QStringLiteral("/Documents"));
}

// Texts with double quotes and backslashes: written in the language's string
// form, read back to the same text, compiled and typed as entered; other
// lines unchanged.
TEST_F(KeepWorkTest, TypedTextsRoundTripCompileAndTypeAsEntered) {
    const std::string untouched = "SayString \"plain %1 中文\"\nMessageBox \"plain\"\n";
    HandWritten("job", untouched);
    Open();
    Choose("job");
    struct SText {
        const char* pszTyped;
        const char* pszLine;
    };
    const SText says[] = {
        {"hi \"x\"", "SayString \"hi \"\"x\"\"\"\n"},
        {"\"", "SayString \"\"\"\"\n"},
        {"a\"\"b", "SayString \"a\"\"\"\"b\"\n"},
        {"C:\\temp\\new", "SayString \"C:\\\\temp\\\\new\"\n"},
        {"a\\\"b", "SayString \"a\\\\\"\"b\"\n"},
        {"\\\\", "SayString \"\\\\\\\\\"\n"},
        {"end\\", "SayString \"end\\\\\"\n"},
    };
    const SText boxes[] = {
        {"say \"done\"", "MessageBox \"say \"\"done\"\"\"\n"},
        {"C:\\temp\\new", "MessageBox \"C:\\\\temp\\\\new\"\n"},
    };
    std::string expected = untouched;
    QString typedAll;
    for (const SText& t : says) {
        PaneEditor<CCmdSayStringWidget>()->m_pText->setText(QString::fromUtf8(t.pszTyped));
        Insert<CCmdSayStringWidget>();
        expected += t.pszLine;
        typedAll += QString::fromUtf8(t.pszTyped);
    }
    QStringList alertsAll{QStringLiteral("plain")};
    for (const SText& t : boxes) {
        PaneEditor<CCmdMessageBoxWidget>()->m_pText->setText(QString::fromUtf8(t.pszTyped));
        Insert<CCmdMessageBoxWidget>();
        expected += t.pszLine;
        alertsAll << QString::fromUtf8(t.pszTyped);
    }
    main->ui->actionSave->trigger();
    EXPECT_TRUE(prompts.empty());
    ASSERT_EQ(expected, StoredScript("job"));

    // Read back: the same texts in the cells, written again the same.
    emit main->signalActive();
    const int nSays = static_cast<int>(std::size(says));
    // The table ends with an empty row.
    ASSERT_EQ(3 + nSays + static_cast<int>(std::size(boxes)), Table()->rowCount());
    for (int i = 0; i < nSays; ++i) {
        auto* say = qobject_cast<CCmdSayStringWidget*>(Table()->cellWidget(2 + i, 0));
        ASSERT_NE(nullptr, say);
        EXPECT_EQ(QString::fromUtf8(says[i].pszTyped), say->m_pText->text());
    }
    for (int i = 0; i < static_cast<int>(std::size(boxes)); ++i) {
        auto* box = qobject_cast<CCmdMessageBoxWidget*>(Table()->cellWidget(2 + nSays + i, 0));
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(QString::fromUtf8(boxes[i].pszTyped), box->m_pText->text());
    }
    EXPECT_EQ(expected, Lines());

#ifdef RAVLIN_RVRUN_PATH
    QProcess run;
    run.start(QStringLiteral(RAVLIN_RVRUN_PATH), {PathOf("job")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(0, run.exitCode()) << run.readAllStandardError().toStdString();
    QString typed;
    QStringList alerts;
    for (const QString& line : QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("text ")))
            typed += line.mid(5);
        else if (line.startsWith(QLatin1String("alert ")))
            alerts << line.section(QLatin1Char('|'), 1);
    }
    EXPECT_EQ(typedAll, typed.mid(typed.indexOf(QLatin1String("hi"))));
    EXPECT_EQ(alertsAll, alerts);
#endif
}

TEST(QuoteFormTest, TextsInAndOut) {
    struct SCase {
        const char* pszText;
        const char* pszQuoted;
    };
    const SCase cases[] = {
        {"", ""},
        {"plain 中文 %1", "plain 中文 %1"},
        {"\"", "\"\""},
        {"\"\"", "\"\"\"\""},
        {"a\"b\"", "a\"\"b\"\""},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(c.pszQuoted, LineFormat::QuoteText(c.pszText)) << c.pszText;
        EXPECT_EQ(c.pszText, LineFormat::UnquoteText("SayString \"" + std::string(c.pszQuoted) + "\"\r"))
            << c.pszText;
    }
    // Lines of the old form and of other writers read as before.
    EXPECT_EQ("say \"hi\" now", LineFormat::UnquoteText("SayString \"say \"hi\" now\""));
    EXPECT_EQ("open", LineFormat::UnquoteText("SayString \"open"));
    EXPECT_EQ("SayString bare", LineFormat::UnquoteText("SayString bare"));
}

}  // namespace
