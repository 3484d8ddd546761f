// The script library: scan, order, ids, announcements, new, rename, delete.

#include "Macro.h"
#include "MacroMgr.h"
#include "RVRunHelper.h"
#include "TestMain.h"

#include "DOVivoze.pb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

#include <set>

namespace {

struct SAnnounce {
    std::string strPath;
    int nType;
};

class LibraryTest : public ::testing::Test {
protected:
    // Each test starts with no Documents tree under TestHome, so the library folder is missing
    // until Load creates it. Requests to CRVRunHelper go to the hook instead of an engine, and
    // announcements are collected in order.
    void SetUp() override {
        folder = TestHome() + QStringLiteral("/Documents/Ravlin/Script/");
        QDir(TestHome() + QStringLiteral("/Documents")).removeRecursively();
        announced.clear();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message& request, google::protobuf::Message*) {
                // Only requests with id 4 are recorded. The static cast relies on id 4 carrying an
                // _AddMacro_R. Every hooked request returns 0.
                if (id == 4) {
                    const auto& add = static_cast<const RVProto::_AddMacro_R&>(request);
                    announced.push_back({add.macro_run_data().file_name(), add.macro_run_data().macro_data_type()});
                }
                return 0;
            });
    }
    // Both the hook and the delete listener capture this fixture, so they are cleared before it is
    // destroyed. The final Load rescans the library.
    void TearDown() override {
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(nullptr);
        MACRO_MGR.SetDeleteListener(nullptr);
        MACRO_MGR.Load();
    }

    // A script file with this id, given modification time (seconds).
    void Script(const QString& relPath, const std::string& id, time_t mtime, const std::string& storedName = "x") {
        const QString path = folder + relPath;
        QDir().mkpath(QFileInfo(path).path());
        VelmarLua::CMacroText macro;
        macro.set_macro_id(id);
        macro.set_macro_name(storedName);
        macro.m_strScript = "Delay 1\n";
        // WriteFile reports success as 1 here. The time is set only after the write, because the
        // write itself stamps the current time.
        ASSERT_EQ(1, macro.WriteFile(QFile::encodeName(path).toStdString()));
        SetTime(path, mtime);
    }
    void Compiled(const QString& relPath, const std::string& id, time_t mtime) {
        const QString path = folder + relPath;
        QDir().mkpath(QFileInfo(path).path());
        VelmarLua::CMacroCode macro;
        macro.set_macro_id(id);
        macro.set_file_path(QFile::encodeName(path).toStdString());
        macro.set_lua_code("code");
        // CMacroCode writes to the path set by set_file_path and is handed an empty string. Its
        // success is checked only as non-zero.
        ASSERT_NE(0, macro.WriteFile(std::string()));
        SetTime(path, mtime);
    }
    static void SetTime(const QString& path, time_t mtime) {
        // The access and modification times are both set to mtime. Scans order the files of a
        // group newest first by this value.
        struct utimbuf times = {mtime, mtime};
        utime(QFile::encodeName(path).constData(), &times);
    }
    // Names keeps list order, so comparing against a vector checks the order as well as the
    // members.
    static std::vector<std::string> Names(const MacroList& list) {
        std::vector<std::string> names;
        for (const auto& m : list)
            names.push_back(m->macro_name());
        return names;
    }

    QString folder;
    std::vector<SAnnounce> announced;
};

// These are fixed, distinct ids of 36 characters, the length a freshly assigned id is checked
// against in the duplicate test.
const std::string kId1 = "11111111-1111-4111-8111-111111111111";
const std::string kId2 = "22222222-2222-4222-8222-222222222222";
const std::string kId3 = "33333333-3333-4333-8333-333333333333";

// A missing folder gives exactly one group, the root, with an empty name and an empty list.
// Nothing is announced.
TEST_F(LibraryTest, MissingFolderIsCreatedAndEmpty) {
    MACRO_MGR.Load();
    EXPECT_EQ(folder, MACRO_MGR.m_strFolder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ASSERT_EQ(1u, MACRO_MGR.GetFileList().size());
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].first.isEmpty());
    EXPECT_TRUE(MACRO_MGR.GetFileList()[0].second->empty());
    EXPECT_TRUE(announced.empty());
}

// The root expects b (2000), c (1500), a (1000), Job (500). So the order is newest first across
// both suffixes. Each name is the file name up to its first dot, not the stored name: "a" rather
// than "Other", and "Job" from "Job.2.RVS". Files ending .bak, .txt or .dat are skipped, as are
// the empty broken.RVS and anything two folders deep. The empty subfolder still forms a group.
TEST_F(LibraryTest, ScanReadsBothSuffixesInAnyCaseNewestFirstAndSkipsTheRest) {
    Script("a.rvs", kId1, 1000, "Other");
    Script("b.RVS", kId2, 2000);
    Compiled("c.Rvx", kId3, 1500);
    Script("x.RVS.bak", "44444444-4444-4444-8444-444444444444", 3000);
    Script("x.txt", "55555555-5555-4555-8555-555555555555", 3000);
    Script("temp.dat", "66666666-6666-4666-8666-666666666666", 3000);
    Script("Job.2.RVS", "77777777-7777-4777-8777-777777777777", 500);
    Script("group/inner.RVS", "88888888-8888-4888-8888-888888888888", 100);
    Script("group/deeper/no.RVS", "99999999-9999-4999-8999-999999999999", 100);
    QDir().mkpath(folder + QStringLiteral("empty"));
    QFile(folder + QStringLiteral("broken.RVS")).open(QIODevice::WriteOnly);

    MACRO_MGR.Load();
    const MacroGroups& groups = MACRO_MGR.GetFileList();
    ASSERT_EQ(3u, groups.size());
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a", "Job"}), Names(*groups[0].second));
    EXPECT_EQ(QStringLiteral("empty"), groups[1].first);
    EXPECT_TRUE(groups[1].second->empty());
    EXPECT_EQ(QStringLiteral("group"), groups[2].first);
    EXPECT_EQ((std::vector<std::string>{"inner"}), Names(*groups[2].second));
    // The second root entry is c, the only compiled file, so it must load as CMacroCode.
    auto second = std::next(groups[0].second->begin());
    EXPECT_NE(nullptr, dynamic_cast<VelmarLua::CMacroCode*>(second->get()));

    // Five files are loaded (b, c, a, Job and inner), and each is announced once with the type
    // matching its suffix.
    ASSERT_EQ(5u, announced.size());
    std::set<std::pair<std::string, int>> kinds;
    for (const SAnnounce& a : announced)
        kinds.insert({QFileInfo(QString::fromStdString(a.strPath)).fileName().toStdString(), a.nType});
    EXPECT_TRUE(kinds.count({"c.Rvx", RVProto::MDT_FILE_CODE}));
    EXPECT_TRUE(kinds.count({"a.rvs", RVProto::MDT_FILE_TEXT}));
    EXPECT_TRUE(kinds.count({"inner.RVS", RVProto::MDT_FILE_TEXT}));
}

// Both files carry kId1, so only one can keep it.
TEST_F(LibraryTest, DuplicateIdIsReplacedAndWrittenBack) {
    Script("a.RVS", kId1, 1000);
    Script("b.RVS", kId1, 2000);
    MACRO_MGR.Load();
    const MacroList& root = *MACRO_MGR.GetFileList()[0].second;
    ASSERT_EQ(2u, root.size());
    // The second one met (b) got a new id, was rewritten and so sorts first.
    EXPECT_EQ("b", root.front()->macro_name());
    EXPECT_NE(kId1, root.front()->macro_id());
    EXPECT_EQ(36u, root.front()->macro_id().size());
    // a keeps the original id.
    EXPECT_EQ(kId1, root.back()->macro_id());
    VelmarLua::CMacroText reread;
    // Rereading b from disk shows the replacement id was written back to the file, not only held
    // in memory.
    ASSERT_EQ(1, reread.ReadFile(QFile::encodeName(folder + QStringLiteral("b.RVS")).toStdString()));
    EXPECT_EQ(root.front()->macro_id(), reread.macro_id());
}

// 新建脚本 and 新建脚本1 already exist, so an empty name yields 新建脚本2.
TEST_F(LibraryTest, NewMacroTakesTheFirstFreeNumber) {
    Script(QStringLiteral("新建脚本.RVS"), kId1, 1000);
    Script(QStringLiteral("新建脚本1.RVS"), kId2, 1000);
    MACRO_MGR.Load();
    // The announcements from Load are dropped, so only the one made by NewMacro is counted.
    announced.clear();
    VelmarLua::CMacro* created = MACRO_MGR.NewMacro(QString());
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(QStringLiteral("新建脚本2"), QString::fromStdString(created->macro_name()));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("新建脚本2.RVS")));
    EXPECT_EQ(created, MACRO_MGR.GetFileList()[0].second->front().get());
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(RVProto::MDT_FILE_TEXT, announced[0].nType);

    // A slash in the requested name becomes an underscore in both the file name and the macro
    // name.
    VelmarLua::CMacro* slashed = MACRO_MGR.NewMacro(QStringLiteral("up/down"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("up_down.RVS")));
    EXPECT_EQ("up_down", slashed->macro_name());
}

TEST_F(LibraryTest, RenameFindsAFreeNameAndKeepsFolderAndSuffix) {
    Script("x.RVS", kId1, 1000);
    Script("y.rvs", kId2, 1000);
    Script("sub/z.RVS", kId3, 1000);
    Compiled("c.RVX", "44444444-4444-4444-8444-444444444444", 1000);
    MACRO_MGR.Load();
    // find searches every group by name and returns null if none matches.
    auto find = [](const std::string& name) -> VelmarLua::CMacro* {
        for (const auto& group : MACRO_MGR.GetFileList())
            for (const auto& m : *group.second)
                if (m->macro_name() == name)
                    return m.get();
        return nullptr;
    };
    announced.clear();

    // name is in-out. "x" is taken by x.RVS, so RenameMacro writes back "x1". The file moves, and
    // file_path follows it.
    QString name = QStringLiteral("x");
    ASSERT_TRUE(MACRO_MGR.RenameMacro(find("y"), name));
    EXPECT_EQ(QStringLiteral("x1"), name);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("x1.RVS")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("y.rvs")));
    EXPECT_EQ(QFile::encodeName(folder + QStringLiteral("x1.RVS")).toStdString(), find("x1")->file_path());

    name = QStringLiteral("w");
    // A macro in sub stays in sub after its rename.
    ASSERT_TRUE(MACRO_MGR.RenameMacro(find("z"), name));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("sub/w.RVS")));

    name = QStringLiteral("d");
    ASSERT_TRUE(MACRO_MGR.RenameMacro(find("c"), name));
    // The compiled file keeps its .RVX suffix.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("d.RVX")));

    // Each of the three renames is announced, and the third, the compiled one, is announced as
    // code.
    ASSERT_EQ(3u, announced.size());
    EXPECT_EQ(RVProto::MDT_FILE_CODE, announced[2].nType);

    // The renamed files are still found by the next scan, in their groups.
    MACRO_MGR.Load();
    EXPECT_NE(nullptr, find("d"));
    // After a rescan, group 1 is sub, holding only the renamed w.
    EXPECT_EQ(QStringLiteral("sub"), MACRO_MGR.GetFileList()[1].first);
    EXPECT_EQ((std::vector<std::string>{"w"}), Names(*MACRO_MGR.GetFileList()[1].second));

    // The file is gone: the rename fails and nothing changes.
    VelmarLua::CMacro* x = find("x");
    QFile::remove(folder + QStringLiteral("x.RVS"));
    name = QStringLiteral("q");
    EXPECT_FALSE(MACRO_MGR.RenameMacro(x, name));
    EXPECT_EQ("x", x->macro_name());
}

TEST_F(LibraryTest, DeleteRemovesFileAndEntryAndTellsTheListener) {
    Script("a.RVS", kId1, 1000);
    Script("b.RVS", kId2, 2000);
    MACRO_MGR.Load();
    // The root is newest first, so the back entry is a.RVS.
    VelmarLua::CMacro* doomed = MACRO_MGR.GetFileList()[0].second->back().get();
    VelmarLua::CMacro* told = nullptr;
    MACRO_MGR.SetDeleteListener([&](VelmarLua::CMacro* m) { told = m; });
    MACRO_MGR.DelMacro(doomed);
    EXPECT_EQ(doomed, told);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("a.RVS")));
    EXPECT_EQ((std::vector<std::string>{"b"}), Names(*MACRO_MGR.GetFileList()[0].second));
    told = nullptr;
    // A macro that was never loaded into the library is not deleted and does not reach the
    // listener.
    VelmarLua::CMacroText stranger;
    MACRO_MGR.DelMacro(&stranger);
    EXPECT_EQ(nullptr, told);
}

}  // namespace
