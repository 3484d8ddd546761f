// A script file changed or deleted by another program while the editor shows
// it: an unedited table takes the change and says so, edits are written over
// it only when the user says so, and a run never starts on text the table
// does not show.

#include "EditorFixture.h"
#include "qxtglobalshortcut.h"

#include <QElapsedTimer>
#include <QStatusBar>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned char kRun = 3;

class OutsideChangeTest : public CEditorFixture {
protected:
    void SetUp() override {
        CEditorFixture::SetUp();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message&, google::protobuf::Message*) {
                runs += id == kRun ? 1 : 0;
                return 0;
            });
    }
    // Opens the library with the named script current in a shown window;
    // the run settings are the script's, so a run rewrites nothing.
    void Show(const char* name) {
        Open();
        Choose(name);
        main->show();
        GLOBAL_SET.m_uCycleType = GLOBAL_VAL.m_pCurtMacro->repeat_type();
        GLOBAL_SET.m_uCycleValue = GLOBAL_VAL.m_pCurtMacro->repeat_time();
    }
    // Another program writes the script: over the old bytes, or as a new
    // file renamed over the old one, as editors save.
    static void Outside(const char* name, const std::string& script, bool bReplace) {
        if (!bReplace) {
            HandWritten(name, script);
            return;
        }
        HandWritten("outside", script);
        ASSERT_EQ(0, std::rename(QFile::encodeName(PathOf("outside")).constData(),
                                 QFile::encodeName(PathOf(name)).constData()));
    }
    template <class TDone>
    static bool WaitFor(TDone done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    QString Note() const { return main->statusBar()->currentMessage(); }

    int runs = 0;
};

TEST_F(OutsideChangeTest, UneditedTableTakesEachChangeAndSaysSo) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Show("job");
    int n = 10;
    for (bool replace : {false, true, true, false}) {
        const std::string lines = "Delay " + std::to_string(++n) + "\nSayString \"w\"\n";
        Outside("job", lines, replace);
        ASSERT_TRUE(WaitFor([&] { return Lines() == lines; })) << "replace " << replace << ": " << Lines();
        EXPECT_TRUE(Note().contains(QStringLiteral("已载入新的内容"))) << Note().toStdString();
        main->OnUpdateCmdUI();
        EXPECT_EQ(QString(), Mark("job"));
    }
    // The run takes the file as it is, and writes nothing.
    const QByteArray outside = Bytes("job");
    mini->OnRun();
    EXPECT_EQ(1, runs);
    EXPECT_EQ(outside, Bytes("job"));
    EXPECT_TRUE(prompts.empty());

    // A script changed while another is current is shown as its file holds it.
    Choose("other");
    Outside("job", "Delay 99\n", true);
    Choose("job");
    EXPECT_EQ("Delay 99\n", Lines());
}

// F10 before the editor has seen the change: the table takes it first, and
// the run settings written before the run keep the new text.
TEST_F(OutsideChangeTest, RunRightAfterAChangeShowsTheTextItRuns) {
    HandWritten("job", "Delay 1\n");
    Show("job");
    GLOBAL_SET.m_uCycleValue = GLOBAL_VAL.m_pCurtMacro->repeat_time() + 4;
    QxtGlobalShortcut hotkey{QKeySequence()};
    QObject::connect(&hotkey, SIGNAL(activated()), mini.get(), SLOT(OnRun()));
    Outside("job", "Delay 5\nDelay 6\n", true);
    emit hotkey.activated();
    EXPECT_EQ("Delay 5\nDelay 6\n", Lines());
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ("Delay 5\nDelay 6\n", StoredScript("job"));
    VelmarLua::CMacroText stored;
    ASSERT_TRUE(stored.ReadFile(QFile::encodeName(PathOf("job")).toStdString()));
    EXPECT_EQ(GLOBAL_SET.m_uCycleValue, static_cast<uint32_t>(stored.repeat_time()));
    // The editor's own write is no change of another program's.
    EXPECT_EQ(DISK_SAME, MACRO_MGR.DiskState(GLOBAL_VAL.m_pCurtMacro));
}

TEST_F(OutsideChangeTest, EditsGoOverAChangeOnlyWhenTheUserSaysSo) {
    HandWritten("job", "Delay 1\n");
    Show("job");
    Insert<CCmdDelayWidget>();
    const std::string edited = "Delay 1\nDelay 1000\n";
    Outside("job", "Delay 7\n", true);
    const QByteArray outside = Bytes("job");
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("保存时会询问是否覆盖")); }))
        << Note().toStdString();
    EXPECT_EQ(edited, Lines());

    // Ctrl+S, a run from the window and F10, each answered with the box's
    // default: nothing written, nothing run, the edit and its mark kept.
    fnAnswer = [](const SPrompt& prompt) { return prompt.eDefault; };
    QxtGlobalShortcut hotkey{QKeySequence()};
    QObject::connect(&hotkey, SIGNAL(activated()), mini.get(), SLOT(OnRun()));
    main->ui->actionSave->trigger();
    mini->OnRun();
    emit hotkey.activated();
    ASSERT_EQ((std::vector<SPrompt::KIND>(3, SPrompt::KIND_QUESTION)), Kinds());
    for (const SPrompt& prompt : prompts) {
        EXPECT_EQ(QMessageBox::No, prompt.eDefault);
        EXPECT_TRUE(prompt.strText.contains(QStringLiteral("其他程序修改"))) << prompt.strText.toStdString();
    }
    EXPECT_EQ(0, runs);
    EXPECT_EQ(outside, Bytes("job"));
    EXPECT_EQ(edited, Lines());
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));

    // Agreed from F10: written over, and the box took the focus, so no run;
    // the next F10 runs without a word.
    fnAnswer = nullptr;
    nAnswer = QMessageBox::Yes;
    prompts.clear();
    emit hotkey.activated();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_EQ(0, runs);
    main->ui->actionSave->trigger();
    EXPECT_EQ(edited, StoredScript("job"));
    EXPECT_EQ(DISK_SAME, MACRO_MGR.DiskState(GLOBAL_VAL.m_pCurtMacro));
    emit hotkey.activated();
    EXPECT_EQ(1u, prompts.size());
    EXPECT_EQ(1, runs);
}

TEST_F(OutsideChangeTest, DeletedFileIsWrittenAgainOnlyWhenTheUserSaysSo) {
    HandWritten("job", "Delay 1\n");
    Show("job");
    ASSERT_TRUE(QFile::remove(PathOf("job")));
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("已被删除")); })) << Note().toStdString();
    EXPECT_EQ("Delay 1\n", Lines());

    // A run and a save of an edit, answered with the default: no file.
    fnAnswer = [](const SPrompt& prompt) { return prompt.eDefault; };
    mini->OnRun();
    Insert<CCmdDelayWidget>();
    main->ui->actionSave->trigger();
    ASSERT_EQ((std::vector<SPrompt::KIND>(2, SPrompt::KIND_QUESTION)), Kinds());
    for (const SPrompt& prompt : prompts) {
        EXPECT_EQ(QMessageBox::No, prompt.eDefault);
        EXPECT_TRUE(prompt.strText.contains(QStringLiteral("已被删除"))) << prompt.strText.toStdString();
    }
    EXPECT_EQ(0, runs);
    EXPECT_FALSE(QFile::exists(PathOf("job")));
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));

    // Agreed: the table is the file again, and the run goes on.
    fnAnswer = nullptr;
    nAnswer = QMessageBox::Yes;
    mini->OnRun();
    EXPECT_EQ("Delay 1\nDelay 1000\n", StoredScript("job"));
    EXPECT_EQ(1, runs);

    // Made again by another program: an unedited table takes it.
    ASSERT_TRUE(QFile::remove(PathOf("job")));
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("已被删除")); })) << Note().toStdString();
    HandWritten("job", "Delay 3\n");
    EXPECT_TRUE(WaitFor([&] { return Lines() == "Delay 3\n"; })) << Lines();
}

// A note in the status line goes once what it says is no longer so.
TEST_F(OutsideChangeTest, NotesGoWhenTheirStateEnds) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Show("job");
    const QString asks = QStringLiteral("保存时会询问是否覆盖");

    // Taken, then the user's own edit: the table is no longer what was loaded.
    Outside("job", "Delay 3\n", true);
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("已载入新的内容")); })) << Note().toStdString();
    Insert<CCmdDelayWidget>();
    EXPECT_EQ(QString(), Note());
    main->ui->actionSave->trigger();
    EXPECT_EQ(QString(), Note());

    // Kept over the window's edits, then written over on the user's word.
    Insert<CCmdDelayWidget>();
    Outside("job", "Delay 4\n", true);
    ASSERT_TRUE(WaitFor([&] { return Note().contains(asks); })) << Note().toStdString();
    nAnswer = QMessageBox::No;
    main->ui->actionSave->trigger();
    EXPECT_TRUE(Note().contains(QStringLiteral("窗口中的修改没有保存"))) << Note().toStdString();
    nAnswer = QMessageBox::Yes;
    main->ui->actionSave->trigger();
    EXPECT_EQ("Delay 3\nDelay 1000\nDelay 1000\n", StoredScript("job"));
    EXPECT_EQ(QString(), Note());

    // Changed under edits, then the edits undone: the table takes the change.
    Insert<CCmdDelayWidget>();
    Outside("job", "Delay 5\n", true);
    ASSERT_TRUE(WaitFor([&] { return Note().contains(asks); })) << Note().toStdString();
    main->ui->actionUndo->trigger();
    main->OnUpdateCmdUI();
    EXPECT_TRUE(WaitFor([&] { return Lines() == "Delay 5\n"; })) << Lines();
    EXPECT_TRUE(Note().contains(QStringLiteral("已载入新的内容"))) << Note().toStdString();

    // Changed under edits, then the file made what the window shows: they
    // agree, and the edits are no longer edits.
    Insert<CCmdDelayWidget>();
    Outside("job", "Delay 6\n", true);
    ASSERT_TRUE(WaitFor([&] { return Note().contains(asks); })) << Note().toStdString();
    Outside("job", "Delay 5\nDelay 1000\n", false);
    EXPECT_TRUE(WaitFor([&] { return Note().isEmpty(); })) << Note().toStdString();
    main->OnUpdateCmdUI();
    EXPECT_EQ(QString(), Mark("job"));

    // Deleted, then put back as it was.
    const QByteArray kept = Bytes("job");
    ASSERT_TRUE(QFile::remove(PathOf("job")));
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("已被删除")); })) << Note().toStdString();
    QFile back(PathOf("job"));
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    ASSERT_EQ(kept.size(), back.write(kept));
    back.close();
    EXPECT_TRUE(WaitFor([&] { return Note().isEmpty(); })) << Note().toStdString();

    // Changed under edits, then another script chosen (its edits dropped).
    Insert<CCmdDelayWidget>();
    Outside("job", "Delay 7\n", true);
    ASSERT_TRUE(WaitFor([&] { return Note().contains(asks); })) << Note().toStdString();
    nAnswer = QMessageBox::No;
    Choose("other");
    ASSERT_EQ("other", CurrentName());
    EXPECT_EQ(QString(), Note());
}

// Another program puts new bytes of the same size under the file's old time
// (a rewrite, then touch -r from a copy): the editor takes them and gives
// the file a new time, by which the engine reads it again before a run.
TEST_F(OutsideChangeTest, ChangeUnderTheOldTimeGetsANewTime) {
    HandWritten("job", "SayString \"old\"\n");
    Show("job");
    struct stat before {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(PathOf("job")).constData(), &before));
    HandWritten("job", "SayString \"new\"\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(PathOf("job")).constData(), times, 0));
    ASSERT_TRUE(WaitFor([&] { return Lines() == "SayString \"new\"\n"; })) << Lines();
    struct stat after {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(PathOf("job")).constData(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
                (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec > before.st_mtim.tv_nsec));
    EXPECT_EQ("SayString \"new\"\n", StoredScript("job"));

    // Put back with the time it had before the editor's: a time the engine
    // may hold, so it gets a new one again.
    HandWritten("job", "SayString \"old\"\n");
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(PathOf("job")).constData(), times, 0));
    ASSERT_TRUE(WaitFor([&] { return Lines() == "SayString \"old\"\n"; })) << Lines();
    struct stat again {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(PathOf("job")).constData(), &again));
    EXPECT_TRUE(again.st_mtim.tv_sec > after.st_mtim.tv_sec ||
                (again.st_mtim.tv_sec == after.st_mtim.tv_sec && again.st_mtim.tv_nsec > after.st_mtim.tv_nsec));

    // A change under a time of its own keeps it.
    HandWritten("job", "SayString \"own\"\n");
    const struct timespec own[2] = {{again.st_mtim.tv_sec + 100, 0}, {again.st_mtim.tv_sec + 100, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(PathOf("job")).constData(), own, 0));
    ASSERT_TRUE(WaitFor([&] { return Lines() == "SayString \"own\"\n"; })) << Lines();
    struct stat kept {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(PathOf("job")).constData(), &kept));
    EXPECT_EQ(own[1].tv_sec, kept.st_mtim.tv_sec);
    EXPECT_EQ(0, kept.st_mtim.tv_nsec);
}

// A file made larger than any script (a sparse 3 GiB one) is refused with a
// note, and the editor goes on; neither read nor listed.
TEST_F(OutsideChangeTest, FileTooLargeToBeAScriptIsRefused) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Show("job");
    const QByteArray path = QFile::encodeName(PathOf("job"));
    ASSERT_EQ(0, ::truncate(path.constData(), 3LL * 1024 * 1024 * 1024));
    ASSERT_TRUE(WaitFor([&] { return Note().contains(QStringLiteral("MB")); })) << Note().toStdString();
    EXPECT_TRUE(Note().contains(QStringLiteral("不能作为脚本载入"))) << Note().toStdString();
    EXPECT_EQ("Delay 1\n", Lines());
    EXPECT_EQ(DISK_TOO_LARGE, MACRO_MGR.DiskState(GLOBAL_VAL.m_pCurtMacro));

    // Nor when the script is chosen again.
    Choose("other");
    Choose("job");
    EXPECT_TRUE(Note().contains(QStringLiteral("不能作为脚本载入"))) << Note().toStdString();
    EXPECT_EQ("Delay 1\n", Lines());

    // A run does not start on it; the box says why.
    mini->OnRun();
    EXPECT_EQ(0, runs);
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QStringLiteral("MB"))) << prompts[0].strText.toStdString();

    // Edits may be written over it, on the user's word.
    Insert<CCmdDelayWidget>();
    prompts.clear();
    main->ui->actionSave->trigger();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_EQ("Delay 1\nDelay 1000\n", StoredScript("job"));
    EXPECT_EQ(QString(), Note());

    // At start the library passes over it.
    ASSERT_EQ(0, ::truncate(path.constData(), 3LL * 1024 * 1024 * 1024));
    GLOBAL_VAL.m_pMainWnd = nullptr;
    GLOBAL_VAL.m_pMiniWnd = nullptr;
    main.reset();
    mini.reset();
    GLOBAL_VAL.m_pCurtMacro = nullptr;
    MACRO_MGR.Load();
    for (const auto& group : MACRO_MGR.GetFileList())
        for (const auto& script : *group.second)
            EXPECT_EQ("other", script->macro_name());
    ASSERT_TRUE(QFile::remove(PathOf("job")));
}

// Another program rewrites or deletes the file while the single-backslash
// question before a run is open: "Yes" goes over that only on the word a
// save asks for; an answer that keeps the file writes nothing, runs nothing.
TEST_F(OutsideChangeTest, SingleBackslashYesAsksBeforeWritingOverAChange) {
    const std::string lines = "SayString \"a\\b\"\nDelay 5\n";
    const struct {
        const char* name;
        bool bDelete;  // else rewritten
        int nAnswer;   // to the question about the file
        const char* pszAsked;
    } cases[] = {
        {"kept", false, QMessageBox::No,
         "脚本“kept”的文件已被其他程序修改。\n要用窗口中的内容覆盖文件吗？选“否”保留文件不变，修改仍留在窗口中。"},
        {"over", false, QMessageBox::Yes,
         "脚本“over”的文件已被其他程序修改。\n要用窗口中的内容覆盖文件吗？选“否”保留文件不变，修改仍留在窗口中。"},
        {"gone", true, QMessageBox::No, "脚本“gone”的文件已被删除。\n要按窗口中的内容重新写入文件吗？选“否”不写入文件。"},
        {"back", true, QMessageBox::Yes, "脚本“back”的文件已被删除。\n要按窗口中的内容重新写入文件吗？选“否”不写入文件。"},
    };
    for (const auto& c : cases)
        HandWritten(c.name, lines);
    Show(cases[0].name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(c.name);
        ASSERT_EQ(c.name, CurrentName());
        QByteArray outside;
        fnAnswer = [&](const SPrompt& prompt) {
            if (!prompt.strText.contains(QStringLiteral("反斜杠")))
                return c.nAnswer;
            if (c.bDelete) {
                EXPECT_TRUE(QFile::remove(PathOf(c.name)));
            } else {
                Outside(c.name, "SayString \"changed outside\"\n", true);
                outside = Bytes(c.name);
            }
            return static_cast<int>(QMessageBox::Yes);
        };
        prompts.clear();
        const int ran = runs;
        mini->OnRun();
        fnAnswer = nullptr;
        EXPECT_EQ((std::vector<SPrompt::KIND>(2, SPrompt::KIND_QUESTION)), Kinds());
        EXPECT_EQ(c.pszAsked, prompts.size() > 1 ? prompts[1].strText.toStdString() : std::string());
        if (c.nAnswer == QMessageBox::Yes) {
            EXPECT_EQ(ran + 1, runs);
            EXPECT_EQ("SayString \"a\\\\b\"\nDelay 5\n", StoredScript(c.name));
            EXPECT_EQ(DISK_SAME, MACRO_MGR.DiskState(GLOBAL_VAL.m_pCurtMacro));
        } else {
            EXPECT_EQ(ran, runs);
            EXPECT_EQ(outside, Bytes(c.name));
            EXPECT_EQ(c.bDelete, !QFile::exists(PathOf(c.name)));
        }
    }
}

// A save looks at the file again after a box of its own: a change made while
// the box was open (the file made again while its deletion was asked about)
// is asked about before the write, and the default keeps it.
TEST_F(OutsideChangeTest, ChangeWhileASaveAsksIsAskedAboutBeforeTheWrite) {
    const struct {
        const char* name;
        const char* pszLines;
        bool bDeleted;
        const char* pszBox;  // the box open when the file changes
    } cases[] = {
        {"hidden", "Delay 1\nCall Foo()\n", false, "无法显示"},
        {"remade", "Delay 1\n", true, "已被删除"},
    };
    for (const auto& c : cases)
        HandWritten(c.name, c.pszLines);
    Show(cases[0].name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nAnswer = QMessageBox::No;
        Choose(c.name);
        ASSERT_EQ(c.name, CurrentName());
        Insert<CCmdDelayWidget>();
        if (c.bDeleted) {
            ASSERT_TRUE(QFile::remove(PathOf(c.name)));
        }
        QByteArray outside;
        fnAnswer = [&](const SPrompt& prompt) {
            if (!prompt.strText.contains(QString::fromUtf8(c.pszBox)))
                return static_cast<int>(prompt.eDefault);
            Outside(c.name, "Delay 9\n", true);
            outside = Bytes(c.name);
            return static_cast<int>(QMessageBox::Yes);
        };
        prompts.clear();
        main->ui->actionSave->trigger();
        fnAnswer = nullptr;
        EXPECT_EQ((std::vector<SPrompt::KIND>(2, SPrompt::KIND_QUESTION)), Kinds());
        const QString asked = prompts.size() > 1 ? prompts[1].strText : QString();
        EXPECT_TRUE(asked.contains(QStringLiteral("要用窗口中的内容覆盖文件吗"))) << asked.toStdString();
        EXPECT_EQ(outside, Bytes(c.name));
        main->OnUpdateCmdUI();
        EXPECT_EQ(QStringLiteral("*"), Mark(c.name));
    }
}

}  // namespace
