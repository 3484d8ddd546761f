/*
 * Tests CMacroCode's file reading and writing and CMacroText's cache path, each file test in a
 * fresh temporary folder. A written file reads back into equal _MacroInfo and _CompiledCode parts.
 * Writes lacking required code return 0 and leave no file. Foreign or unreadable inputs return 0
 * without touching the object. The cache path comes from the engine folder and a digest of the
 * file path alone.
 */
#include "MD5.h"
#include "Macro.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace VelmarLua;

class CodeFile : public testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rvcode_XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place and returns it.
        m_dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }
    static bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

    std::string m_dir;
};

// Fills each part and both tables, so a round trip compares non-empty data.
CMacroCode Sample()
{
    CMacroCode c;
    c.set_macro_id("id-7");
    c.set_repeat_time(2);
    c.set_lua_code(std::string("\x1bLua\0\xff", 6));
    c.set_is_debug_mode(false);
    c.add_line_num_table(0);
    c.add_line_num_table(3);
    auto* kv = c.add_var_name_table();
    kv->set_key("a");
    kv->set_value("b");
    return c;
}

TEST_F(CodeFile, RoundTripFromACopyNamesThePathRead)
{
    CMacroCode c = Sample();
    const std::string path = File("x.RVX");
    ASSERT_EQ(1, c.WriteFile(path));
    EXPECT_EQ(path, c.file_path());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // A write records the file's modification time.
    EXPECT_EQ(st.st_mtime, c.m_tLastWriteTime);

    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_FALSE(bytes.str().empty());
    EXPECT_EQ(0x0A, static_cast<unsigned char>(bytes.str()[0]));

    CMacroCodeDebug r;
    // Set beforehand to show that ReadFile leaves it as it was.
    r.m_eRunningStatus = 0;
    ASSERT_EQ(1, r.ReadFile(path));
    EXPECT_EQ(c._MacroInfo::SerializeAsString(), r._MacroInfo::SerializeAsString());
    EXPECT_EQ(c._CompiledCode::SerializeAsString(), r._CompiledCode::SerializeAsString());
    EXPECT_FALSE(r.has_enable());
    EXPECT_EQ(0, r.m_eRunningStatus);

    // The same bytes under another name: the object takes the path and time of the file it read,
    // not any stored ones.
    const std::string copy = File("copy.RVX");
    std::ofstream(copy, std::ios::binary) << bytes.str();
    CMacroCode moved;
    ASSERT_EQ(1, moved.ReadFile(copy));
    EXPECT_EQ(copy, moved.file_path());
    ASSERT_EQ(0, stat(copy.c_str(), &st));
    EXPECT_EQ(st.st_mtime, moved.m_tLastWriteTime);
}

TEST_F(CodeFile, WriteFailures)
{
    CMacroCode empty;
    empty.set_lua_code("c");
    // An empty path fails.
    EXPECT_EQ(0, empty.WriteFile(""));

    CMacroCode c = Sample();
    const std::string bad = File("missing/x.RVX");
    EXPECT_EQ(0, c.WriteFile(bad));
    // A write into a missing folder fails, yet file_path already names the target.
    EXPECT_EQ(bad, c.file_path());

    // Missing required code: nothing written, no abort.
    CMacroCode noCode;
    noCode.set_macro_id("id");
    const std::string path = File("nocode.RVX");
    EXPECT_EQ(0, noCode.WriteFile(path));
    EXPECT_FALSE(Exists(path));
    CMacroCode badLib = Sample();
    badLib.add_cmd_lib_compiled_info()->set_cmd_lib_name("L");  // code missing
    EXPECT_EQ(0, badLib.WriteFile(path));
    EXPECT_FALSE(Exists(path));
}

TEST_F(CodeFile, ForeignFilesRefusedObjectUnchanged)
{
    // Each row must fail to read and leave both serialized parts and m_tLastWriteTime as set
    // before the read.
    const struct
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"script file", "<RVScript SyntaxVersion=\"3\">\n</RVScript>\n"},
        {"empty file", ""},
        {"damaged", std::string("\x0a\x05\x08\x01", 4)},
        {"macro info only", std::string("\x0a\x00", 2)},
    };
    for (const auto& row : rows) {
        const std::string path = File("f.RVX");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.bytes;
        CMacroCode c = Sample();
        c.m_tLastWriteTime = 9;
        const std::string info = c._MacroInfo::SerializeAsString();
        const std::string code = c._CompiledCode::SerializeAsString();
        EXPECT_EQ(0, c.ReadFile(path)) << row.name;
        EXPECT_EQ(info, c._MacroInfo::SerializeAsString()) << row.name;
        EXPECT_EQ(code, c._CompiledCode::SerializeAsString()) << row.name;
        EXPECT_EQ(9, c.m_tLastWriteTime);
    }
    // A missing file, a folder, a pipe with no writer and an endless device all must return 0,
    // without waiting or reading forever.
    CMacroCode c;
    EXPECT_EQ(0, c.ReadFile(File("none.RVX")));
    EXPECT_EQ(0, c.ReadFile(m_dir));
    ASSERT_EQ(0, mkfifo(File("pipe.RVX").c_str(), 0600));
    EXPECT_EQ(0, c.ReadFile(File("pipe.RVX")));
    EXPECT_EQ(0, c.ReadFile("/dev/zero"));
}

TEST(CachePath, EngineFolderRvcBackslashMd5OfPath)
{
    // The global engine folder is saved and restored around the test.
    const std::string saved = g_strLocalPath;
    g_strLocalPath = "/opt/engine/";
    CMacroText t;
    t.set_file_path("abc");
    const std::string cache = t.GetCacheFilePath();
    EXPECT_EQ("/opt/engine/rvc\\900150983cd24fb0d6963f7d28e17f72", cache);
    std::string name = cache.substr(g_strLocalPath.size());
    // 36 characters: "rvc\" (4) plus 32 hex digits, with no "/" in them.
    EXPECT_EQ(36u, name.size());
    EXPECT_EQ(std::string::npos, name.find('/'));

    CMacroText other;
    other.set_file_path("abd");
    EXPECT_NE(cache, other.GetCacheFilePath());
    // The cache path depends on the file path only, not on the script text.
    t.m_strScript = "changed";
    EXPECT_EQ(cache, t.GetCacheFilePath());
    g_strLocalPath = saved;
}

}  // namespace
