// What the window shows is what is done: saves that fail keep the old file,
// texts are typed as entered, a rename, a refused switch, a refused run and
// dropped loop lines do what the window says.

#include "EditorFixture.h"
#include "EditorSession.h"
#include "LineFormat.h"
#include "Setting.h"
#include "qxtglobalshortcut.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned char kRun = 3;

class ShownIsDoneTest : public CEditorFixture {
protected:
    // Every request to the engine is recorded; a run is answered with runResult.
    void RecordRequests() {
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message&, google::protobuf::Message*) {
                requests.push_back(id);
                return id == kRun ? runResult : 0;
            });
    }
    bool Ran() const { return std::count(requests.begin(), requests.end(), kRun) > 0; }
    static void Settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<unsigned char> requests;
    int runResult = 0;
};

// The library folder on a small file system of the test's own, in a mount
// namespace of this thread; the folder takes no new file for the user
// "nobody", who may write the script itself.
class CFullLibrary {
public:
    CFullLibrary() {
        if (geteuid() != 0) {
            m_strWhy = "mounting a file system needs root";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_strWhy = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        const QByteArray folder = QFile::encodeName(CEditorFixture::Folder());
        if (mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
            m_strWhy = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_bMounted = true;
    }
    ~CFullLibrary() {
        Writable();
        if (m_bMounted)
            umount2(QFile::encodeName(CEditorFixture::Folder()).constData(), MNT_DETACH);
    }
    bool Holds() const { return m_bMounted; }
    const std::string& Why() const { return m_strWhy; }

    // Fills the file system until it takes no more.
    static void Fill() {
        const QByteArray path = QFile::encodeName(CEditorFixture::Folder() + QStringLiteral("filler"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (char c = 'x'; ::write(fd, &c, 1) == 1;) {
        }
        ::close(fd);
    }
    // The folder takes no new file; the scripts stay writable.
    void ReadOnlyFolder() {
        const QByteArray folder = QFile::encodeName(CEditorFixture::Folder());
        for (const QFileInfo& entry : QDir(CEditorFixture::Folder()).entryInfoList(QDir::Files))
            chmod(QFile::encodeName(entry.filePath()).constData(), 0666);
        chmod(folder.constData(), 0555);
        chmod(QFile::encodeName(TestHome()).constData(), 0755);
        m_bSwitched = seteuid(65534) == 0;
    }
    void Writable() {
        if (m_bSwitched && seteuid(0) != 0)
            ADD_FAILURE() << "cannot return to the test's user";
        m_bSwitched = false;
        chmod(QFile::encodeName(TestHome()).constData(), 0700);
        chmod(QFile::encodeName(CEditorFixture::Folder()).constData(), 0755);
    }
    bool Switched() const { return m_bSwitched; }

private:
    bool m_bMounted = false;
    bool m_bSwitched = false;
    std::string m_strWhy;
};

TEST_F(ShownIsDoneTest, SaveInPlaceOnAFullFileSystemKeepsTheOldFile) {
    CFullLibrary library;
    if (!library.Holds())
        GTEST_SKIP() << library.Why();
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += "Delay " + std::to_string(i) + "\n";
    HandWritten("job", script);
    const QByteArray before = Bytes("job");
    const QByteArray path = QFile::encodeName(PathOf("job"));
    // The saving user's own file, as a user's script is.
    ASSERT_EQ(0, chown(path.constData(), 65534, 65534));
    struct stat was;
    ASSERT_EQ(0, stat(path.constData(), &was));
    Open();
    Choose("job");
    // The new text needs more room than the old file has.
    PaneEditor<CCmdSayStringWidget>()->m_pText->setText(QString(6000, QLatin1Char('w')));
    Insert<CCmdSayStringWidget>();
    CFullLibrary::Fill();
    library.ReadOnlyFolder();
    if (!library.Switched())
        GTEST_SKIP() << "no user without create rights in the library";
    main->ui->actionSave->trigger();
    library.Writable();

    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    const QString box = prompts[0].strText;
    EXPECT_TRUE(box.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("原来的文件没有改动"))) << box.toStdString();
    EXPECT_EQ(before, Bytes("job"));
    // Its time too: the lists show no change that was not made.
    struct stat now;
    ASSERT_EQ(0, stat(path.constData(), &now));
    EXPECT_EQ(was.st_mtim.tv_sec, now.st_mtim.tv_sec);
    EXPECT_EQ(was.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
    main->OnUpdateCmdUI();
    EXPECT_EQ(QStringLiteral("*"), Mark("job"));

    // Room again, and the folder still takes no new file: written in place.
    ASSERT_TRUE(QFile::remove(Folder() + QStringLiteral("filler")));
    library.ReadOnlyFolder();
    prompts.clear();
    main->ui->actionSave->trigger();
    library.Writable();
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(Lines(), StoredScript("job"));
    EXPECT_EQ((QStringList{QStringLiteral("job.RVS"), QStringLiteral("temp.dat")}),
              QDir(Folder()).entryList(QDir::Files));
}

// Files of a folder, there when the scope began, that were written while
// it lasted.
class CWrittenNames {
public:
    explicit CWrittenNames(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
            m_old.insert(QFile::encodeName(name).toStdString());
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    ~CWrittenNames() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Holds() const { return m_watch >= 0; }
    std::set<std::string> OldNamesWritten() {
        std::set<std::string> written;
        alignas(inotify_event) char buffer[65536];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof(buffer))) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && m_old.count(event->name))
                    written.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return written;
    }

private:
    int m_fd;
    int m_watch = -1;
    std::set<std::string> m_old;
};

// A script file that is a link: the save replaces the link's target, which
// keeps its mode, and the link stays. No file that was there before is
// written, whatever links lie beside the script.
TEST_F(ShownIsDoneTest, SaveOfALinkWritesItsTargetAndNothingElse) {
    HandWritten("job", "Delay 1\n");
    const QString elsewhere = TestHome() + QStringLiteral("/elsewhere/");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = elsewhere + QStringLiteral("job.RVS");
    ASSERT_TRUE(QFile::rename(PathOf("job"), target));
    ASSERT_EQ(0, chmod(QFile::encodeName(target).constData(), 0640));
    ASSERT_TRUE(QFile::link(target, PathOf("job")));
    // Names a save might use for its new file, each a link to a file elsewhere.
    const QStringList decoys = {QStringLiteral("job.RVS.saving"), QStringLiteral("job.RVS.tmp"),
                                QStringLiteral("job.RVS~"), QStringLiteral(".job.RVS.swp")};
    for (const QString& decoy : decoys) {
        QFile file(elsewhere + decoy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(4, file.write("keep"));
        file.close();
        ASSERT_TRUE(QFile::link(elsewhere + decoy, Folder() + decoy));
    }
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    CWrittenNames library(Folder());
    CWrittenNames outside(elsewhere);
    ASSERT_TRUE(library.Holds() && outside.Holds());
    main->ui->actionSave->trigger();

    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(std::set<std::string>(), library.OldNamesWritten());
    EXPECT_EQ(std::set<std::string>(), outside.OldNamesWritten());
    EXPECT_EQ(target, QFileInfo(PathOf("job")).symLinkTarget());
    VelmarLua::CMacroText stored;
    ASSERT_TRUE(stored.ReadFile(QFile::encodeName(target).toStdString()));
    EXPECT_EQ("Delay 1\nDelay 1000\n", stored.m_strScript);
    struct stat st;
    ASSERT_EQ(0, stat(QFile::encodeName(target).constData(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    for (const QString& decoy : decoys) {
        QFile kept(elsewhere + decoy);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray("keep"), kept.readAll()) << decoy.toStdString();
    }
    // Nothing left beside either file.
    EXPECT_EQ(decoys.size() + 2, QDir(Folder()).entryList(QDir::Files | QDir::System | QDir::Hidden).size());
    EXPECT_EQ(decoys.size() + 1, QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).size());
}

TEST(BackslashFormTest, OlderLinesReadAsTheLanguageReadsTheirQuotes) {
    struct SCase {
        const char* pszLine;
        const char* pszText;
    };
    const SCase cases[] = {
        // Backslashes the editor never wrote stand for themselves.
        {"SayString \"C:\\temp\\new\"", "C:\\temp\\new"},
        {"SayString \"end\\\"", "end\\"},
        // A backslash before a quote is a quote, unless the quotes after it
        // pair up (the lexer's reading).
        {"SayString \"say \\\"hi\\\" now\"", "say \"hi\" now"},
        {"SayString \"a\\\"\"b\"", "a\\\"b"},
        {"SayString \"a\\\"\"\"", "a\\\""},
        // Quotes of the older form.
        {"SayString \"say \"hi\" now\"", "say \"hi\" now"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.pszText, LineFormat::UnquoteText(c.pszLine)) << c.pszLine;
    for (const char* text : {"", "plain", "\\", "\\\\", "\"\\", "\\\"", "a\\\"\"b\\", "C:\\temp\\new"})
        EXPECT_EQ(text, LineFormat::UnquoteText("SayString \"" + LineFormat::QuoteText(text) + "\"")) << text;
    // Key texts take the same form: the quote key, and a group with the
    // backslash key. Other key lines stay as they are.
    const SCase keys[] = {
        {"KeyPress \"\"\"\", 1", "KeyPress \"\"\"\", 1"},
        {"KeyPress \"\"\", 2", "KeyPress \"\"\"\", 2"},
        {"KeyGroup \"Ctrl+\\\\\"", "KeyGroup \"Ctrl+\\\\\""},
        {"KeyGroup \"Ctrl+\\\"", "KeyGroup \"Ctrl+\\\\\""},
        {"KeyDown \"A\", 1", "KeyDown \"A\", 1"},
    };
    for (const SCase& c : keys) {
        std::unique_ptr<CCmdWidget> cmd(CCmdWidget::ParserCmd(c.pszLine));
        ASSERT_NE(nullptr, cmd) << c.pszLine;
        EXPECT_EQ(QString::fromUtf8(c.pszText), cmd->GenerateCmd()) << c.pszLine;
    }
}

TEST_F(ShownIsDoneTest, RenameFinishedWithThePointerElsewhereRenamesAtOnce) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Open();
    Choose("job");
    main->show();
    QTableWidget* list = main->ui->tableWidgetScript;
    QCursor::setPos(Table()->mapToGlobal(Table()->rect().center()));
    ASSERT_FALSE(list->rect().contains(list->mapFromGlobal(QCursor::pos())));

    // Return in the name's editor, the pointer over the command table.
    main->OnRename();
    auto* edit = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(nullptr, edit);
    edit->setText(QStringLiteral("moved"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    Settle();
    EXPECT_TRUE(QFile::exists(PathOf("moved")));
    EXPECT_FALSE(QFile::exists(PathOf("job")));
    EXPECT_EQ("moved", CurrentName());
    EXPECT_EQ(QStringLiteral("Ravlin-moved"), main->windowTitle());
    EXPECT_FALSE(list->item(RowOf("moved"), 1)->flags() & Qt::ItemIsEditable);

    // Escape: no rename, and none later when the row changes.
    Choose("other");
    main->OnRename();
    edit = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(nullptr, edit);
    edit->setText(QStringLiteral("never"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(edit, &escape);
    Settle();
    VelmarLua::CMacro* other = GLOBAL_VAL.m_pCurtMacro;
    main->OnSignalStatusUpdate(other->macro_id(), 1, RVClient::RUNNING_STATUS_STOPPED);
    list->item(RowOf("other"), 1)->setText(QStringLiteral("never"));
    EXPECT_TRUE(QFile::exists(PathOf("other")));
    EXPECT_FALSE(QFile::exists(PathOf("never")));
    EXPECT_TRUE(prompts.empty());
}

// F10 on a script whose save would drop lines: "No" keeps the file and runs
// nothing; from the hotkey, any box means no run (it took the focus).
TEST_F(ShownIsDoneTest, DeclinedDropQuestionRunsNothing) {
    HandWritten("job", "Call Foo()\nDelay 1\n");
    const QByteArray before = Bytes("job");
    Open();
    Choose("job");
    GLOBAL_SET.m_uCycleType = GLOBAL_VAL.m_pCurtMacro->repeat_type();
    GLOBAL_SET.m_uCycleValue = GLOBAL_VAL.m_pCurtMacro->repeat_time();
    Insert<CCmdDelayWidget>();
    main->show();
    RecordRequests();
    QxtGlobalShortcut hotkey{QKeySequence()};
    QObject::connect(&hotkey, SIGNAL(activated()), mini.get(), SLOT(OnRun()));

    nAnswer = QMessageBox::No;
    emit hotkey.activated();
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_FALSE(Ran());
    EXPECT_EQ(before, Bytes("job"));
    mini->OnRun();
    EXPECT_FALSE(Ran());

    // Agreed from the hotkey: saved, not run; the next F10 runs.
    nAnswer = QMessageBox::Yes;
    emit hotkey.activated();
    EXPECT_EQ("Delay 1\nDelay 1000\n", StoredScript("job"));
    EXPECT_FALSE(Ran());
    prompts.clear();
    emit hotkey.activated();
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(Ran());
}

TEST_F(ShownIsDoneTest, RefusedSwitchLeavesTheHighlightOnTheCurrentScript) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Open();
    Choose("job");
    Insert<CCmdDelayWidget>();
    QTableWidget* list = main->ui->tableWidgetScript;
    auto highlighted = [list] {
        const QList<QTableWidgetItem*> items = list->selectedItems();
        return items.isEmpty() ? QString() : list->item(items.first()->row(), 1)->text();
    };
    nAnswer = QMessageBox::Cancel;
    Choose("other");
    Settle();
    EXPECT_EQ("job", CurrentName());
    EXPECT_EQ(QStringLiteral("job"), highlighted());
    EXPECT_EQ(RowOf("job"), list->currentRow());

    // Clicking the other row again asks again.
    prompts.clear();
    Choose("other");
    EXPECT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_EQ(QStringLiteral("job"), highlighted());
}

// A scratch script whose file could not be written: the boxes say so.
TEST_F(ShownIsDoneTest, RefusedRunOfAnUnwrittenScratchFileSaysItWasNotWritten) {
    Open();
    // temp.dat becomes a link into a folder that does not exist.
    const QString scratch = Folder() + QStringLiteral("temp.dat");
    ASSERT_TRUE(QFile::remove(scratch));
    ASSERT_TRUE(QFile::link(Folder() + QStringLiteral("gone/temp.dat"), scratch));
    RecordRequests();
    runResult = 25;

    // From the mini window: nothing to save, the engine refuses the run.
    main->hide();
    mini->OnRun();
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QStringLiteral("无法写入"))) << prompts[0].strText.toStdString();
    EXPECT_FALSE(prompts[0].strText.contains(QStringLiteral("编译"))) << prompts[0].strText.toStdString();

    // From the editor window: the save says it, and nothing runs.
    main->show();
    Insert<CCmdDelayWidget>();
    prompts.clear();
    requests.clear();
    mini->OnRun();
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_WARNING}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QStringLiteral("无法写入"))) << prompts[0].strText.toStdString();
    // There was no file to keep.
    EXPECT_FALSE(prompts[0].strText.contains(QStringLiteral("原来的文件"))) << prompts[0].strText.toStdString();
    EXPECT_FALSE(Ran());
}

// Loop lines whose partner the table cannot show are not shown either, and
// a save that drops them keeps the script whole.
TEST_F(ShownIsDoneTest, LoopLineWithAHiddenPartnerIsHiddenToo) {
    HandWritten("job", "For i=1 To 3\nDelay 5\nNext\nFor i = 1 To 2\nDelay 6\nnext\nDelay 7\n");
    Open();
    Choose("job");
    EXPECT_EQ("Delay 5\nDelay 6\nDelay 7\n", Lines());
    Insert<CCmdDelayWidget>();
    nAnswer = QMessageBox::Yes;
    main->ui->actionSave->trigger();
    ASSERT_EQ((std::vector<SPrompt::KIND>{SPrompt::KIND_QUESTION}), Kinds());
    EXPECT_TRUE(prompts[0].strText.contains(QStringLiteral(" 4 "))) << prompts[0].strText.toStdString();
    EXPECT_EQ("Delay 5\nDelay 6\nDelay 7\nDelay 1000\n", StoredScript("job"));
}

// The engine has gone: before its box is up, no row shows a run.
TEST_F(ShownIsDoneTest, GoneEngineLeavesNoRunMarkBehind) {
    HandWritten("job", "Delay 1\n");
    HandWritten("other", "Delay 2\n");
    Open();
    Choose("job");
    VelmarLua::CMacro* job = GLOBAL_VAL.m_pCurtMacro;
    Choose("other");
    VelmarLua::CMacro* other = GLOBAL_VAL.m_pCurtMacro;
    for (CRavlinFrame* frame : {static_cast<CRavlinFrame*>(mini.get()), static_cast<CRavlinFrame*>(main.get())}) {
        frame->OnSignalStatusUpdate(job->macro_id(), 1, RVClient::RUNNING_STATUS_RUNNING);
        frame->OnSignalStatusUpdate(other->macro_id(), 2, RVClient::RUNNING_STATUS_PAUSED);
    }
    ASSERT_NE(nullptr, qobject_cast<QLabel*>(main->ui->tableWidgetScript->cellWidget(RowOf("job"), 0)));
    ShowAllStopped();
    EXPECT_EQ(RVClient::RUNNING_STATUS_STOPPED, job->m_eRunningStatus);
    EXPECT_EQ(RVClient::RUNNING_STATUS_STOPPED, other->m_eRunningStatus);
    for (QTableWidget* list : {main->ui->tableWidgetScript, mini->ui.tableWidget}) {
        for (int row = 0; row < list->rowCount(); ++row) {
            auto* mark = qobject_cast<QLabel*>(list->cellWidget(row, 0));
            ASSERT_NE(nullptr, mark);
            EXPECT_TRUE(mark->pixmap(Qt::ReturnByValue).isNull()) << row;
        }
    }
    EXPECT_EQ(QStringLiteral("目前0个脚本正在运行"), mini->ui.labelStatus->text());
    EXPECT_FALSE(main->ui->actionStop->isEnabled());
}

TEST(HeldHotkeyLineTest, TheRedLineIsNotCut) {
    CSetting dialog(nullptr);
    auto* held = dialog.findChild<QLabel*>(QStringLiteral("labelHeld"));
    ASSERT_NE(nullptr, held);
    // As for a held key.
    held->setText(HotkeyHeldText(true, QKeySequence(QStringLiteral("F10"))) + QLatin1Char('\n') +
                  HotkeyHeldText(false, QKeySequence(QStringLiteral("F12"))));
    held->setVisible(true);
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_GE(held->height(), held->heightForWidth(held->width()));
    EXPECT_LE(held->geometry().bottom(), held->parentWidget()->contentsRect().bottom());
    EXPECT_LE(held->parentWidget()->geometry().bottom(), dialog.rect().bottom());
}

}  // namespace
