/*
 * Tests the ZlibWrap archive-reading API against real zip files built with minizip's writer. Each
 * Zip test gets a fresh temp directory from the fixture, writes archives there, and extracts into
 * m_out. The tests cover folder-filtered listing, whole-archive extraction, name and pattern
 * extraction through a ZlibWrap reader object, refusal of path-escaping names, and rejection of
 * damaged entries. Damaged entries are made by writing them raw with a forged CRC or size in the
 * header. Separate tests check wildcard matching and the compression entry points.
 */
#include "zlibwraplib.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ZlibWrap::FileInfoList;

// One archive member to write: name is its path inside the archive and data its exact bytes.
struct Entry
{
    std::string name;
    std::string data;
    // Raw stored entry with a forged header: 0 means the true value.
    uLong forgedCrc = 0;
    uLong forgedSize = 0;
};

// Writes an archive with minizip's own writer.
void MakeZip(const std::string& path, const std::vector<Entry>& entries)
{
    // APPEND_STATUS_CREATE builds a new archive, so loops that reuse one path get a fresh file
    // each time; an ASSERT failure here returns from this helper early.
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(nullptr, zf);
    for (const Entry& e : entries) {
        zip_fileinfo zi = {};
        // Any forged value switches to method 0, level 0 and raw mode, so the bytes go in
        // unchanged and the caller supplies CRC and size when closing.
        const bool raw = e.forgedCrc != 0 || e.forgedSize != 0;
        ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip2(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0,
                                               nullptr, raw ? 0 : Z_DEFLATED,
                                               raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0));
        // Empty data, as for folder entries like "docs/", writes no bytes at all.
        if (!e.data.empty()) {
            ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zf, e.data.data(),
                                                  static_cast<unsigned>(e.data.size())));
        }
        if (raw) {
            // The true CRC is computed so that only the forged field is wrong; with forgedSize
            // 20000 and 10000 bytes, the CRC still matches the data.
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()),
                              static_cast<uInt>(e.data.size()));
            ASSERT_EQ(ZIP_OK, zipCloseFileInZipRaw(zf, e.forgedSize ? e.forgedSize : e.data.size(),
                                                   e.forgedCrc ? e.forgedCrc : crc));
        } else {
            ASSERT_EQ(ZIP_OK, zipCloseFileInZip(zf));
        }
    }
    ASSERT_EQ(ZIP_OK, zipClose(zf, nullptr));
}

class Zip : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, giving each test its own directory; m_out is only
        // a path and is not created here.
        char tmpl[] = "/tmp/rvzip_XXXXXX";
        m_dir = mkdtemp(tmpl);
        m_out = m_dir + "/out";
    }
    // Removes the whole temp tree through the shell after every test.
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    static bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    static std::string Slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_dir, m_out;
};

TEST_F(Zip, ListingWithFolderFilter)
{
    const std::string zip = Path("a.zip");
    // Root-level files are keyed with a leading slash ("/a.txt"). The filter "docs" matches
    // case-insensitively and takes only direct children, not docs/sub/b.txt. An empty filter takes
    // the root only, and nullptr lists everything in sorted key order.
    MakeZip(zip, {{"docs/a.txt", "A"}, {"docs/sub/b.txt", "B"}, {"a.txt", "root"}, {"docs/", ""}});
    struct Row
    {
        const char* filter;
        std::vector<std::string> keys;
    } rows[] = {
        {"docs", {"docs/", "docs/a.txt"}},
        {"DOCS", {"docs/", "docs/a.txt"}},
        {"", {"/a.txt"}},
        {nullptr, {"/a.txt", "docs/", "docs/a.txt", "docs/sub/b.txt"}},
    };
    for (const Row& row : rows) {
        FileInfoList list;
        // The stale key must vanish, proving the list is cleared before it is filled.
        list["stale"] = ZlibWrap::FileInfoBlock();
        ASSERT_EQ(1, ZlibWrap::ZipGetFileList(zip.c_str(), list, row.filter));
        std::vector<std::string> keys;
        for (const auto& kv : list)
            keys.push_back(kv.first);
        EXPECT_EQ(row.keys, keys) << (row.filter ? row.filter : "(null)");
    }
    FileInfoList list;
    ZlibWrap::ZipGetFileList(zip.c_str(), list, nullptr);
    // A folder entry has an empty file name; strFolder holds the directory part, checked past its
    // first five characters.
    EXPECT_EQ("", list["docs/"].strFileName);
    EXPECT_EQ("sub", list["docs/sub/b.txt"].strFolder.substr(5));
    // A failed open returns 0 and still leaves the list emptied.
    EXPECT_EQ(0, ZlibWrap::ZipGetFileList(Path("missing.zip").c_str(), list, nullptr));
    EXPECT_TRUE(list.empty());
}

TEST_F(Zip, WholeArchiveKeepsFoldersAndEmptyArchive)
{
    const std::string zip = Path("w.zip");
    // The NUL bytes check that extraction is byte-exact.
    MakeZip(zip, {{"d/e/f.txt", "deep"}, {"top.bin", std::string("\0\1\2", 3)}, {"d/", ""}});
    ASSERT_EQ(1, ZlibWrap::ZipExtract(zip.c_str(), m_out.c_str()));
    EXPECT_EQ("deep", Slurp(m_out + "/d/e/f.txt"));
    EXPECT_EQ(std::string("\0\1\2", 3), Slurp(m_out + "/top.bin"));

    const std::string empty = Path("empty.zip");
    MakeZip(empty, {});
    // An empty archive extracts and lists successfully, but a reader matching "*" in it counts 0
    // entries.
    EXPECT_EQ(1, ZlibWrap::ZipExtract(empty.c_str(), (m_out + "2").c_str()));
    FileInfoList list;
    EXPECT_EQ(1, ZlibWrap::ZipGetFileList(empty.c_str(), list, nullptr));
    EXPECT_TRUE(list.empty());
    ZlibWrap::ZlibWrap reader;
    EXPECT_EQ(1, reader.Open(empty.c_str(), nullptr));
    EXPECT_EQ(0, reader.Extract("*", m_out.c_str()));
    EXPECT_EQ(1, reader.Close());
    EXPECT_EQ(0, ZlibWrap::ZipExtract(Path("missing.zip").c_str(), m_out.c_str()));
    // The file starts with the end-of-central-directory signature yet is not a valid archive.
    std::ofstream(Path("junk.zip")) << "PK\x05\x06 not an archive";
    EXPECT_EQ(0, ZlibWrap::ZipGetFileList(Path("junk.zip").c_str(), list, nullptr));
}

TEST_F(Zip, ReaderExtractByNameAndPattern)
{
    const std::string zip = Path("r.zip");
    MakeZip(zip, {{"a.txt", "root"}, {"x/a.txt", "from x"}, {"y/a.txt", "from y"}, {"y/b.TXT", "upper"}, {"x/", ""}});
    ZlibWrap::ZlibWrap reader;
    // Extract returns the number of matched entries; with nothing open it is 0.
    EXPECT_EQ(0, reader.Extract("*", m_out.c_str()));  // nothing open
    ASSERT_EQ(0, reader.Open(Path("missing.zip").c_str(), nullptr));
    ASSERT_EQ(1, reader.Open(zip.c_str(), nullptr));
    mkdir(m_out.c_str(), 0775);

    // Names must use the listing's key form, so bare "a.txt" misses while "/A.TXT" matches
    // case-insensitively; the file lands under its base name in the target.
    EXPECT_EQ(0, reader.Extract("a.txt", m_out.c_str()));  // listed as /a.txt
    EXPECT_EQ(1, reader.Extract("/A.TXT", m_out.c_str()));
    EXPECT_EQ("root", Slurp(m_out + "/a.txt"));
    // A folder entry counts as a match but writes nothing.
    EXPECT_EQ(1, reader.Extract("x/", m_out.c_str()));  // folder: nothing written

    // Patterns match file names, case-sensitively; same names collide and
    // the later key wins.
    EXPECT_EQ(3, reader.Extract("*.txt", m_out.c_str()));
    // Entries run in key order /a.txt, x/a.txt, y/a.txt, so y's content is written last.
    EXPECT_EQ("from y", Slurp(m_out + "/a.txt"));
    EXPECT_FALSE(Exists(m_out + "/b.TXT"));
    EXPECT_EQ(1, reader.Extract("*.TXT", m_out.c_str()));
    const std::string all = m_out + "/all";
    mkdir(all.c_str(), 0775);
    // An empty name selects every entry: four files plus the x/ folder gives 5.
    EXPECT_EQ(5, reader.Extract("", all.c_str()));  // the folder entry counts too
    EXPECT_EQ("upper", Slurp(all + "/b.TXT"));

    std::vector<unsigned char> bytes;
    // Extracting into a buffer matches a single name case-insensitively, while a pattern returns 0
    // there.
    EXPECT_EQ(1, reader.Extract("Y/B.txt", bytes));
    EXPECT_EQ("upper", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(0, reader.Extract("*.txt", bytes));
    EXPECT_EQ(1, reader.Close());
    // A second Close still returns 1; after closing, buffer extraction fails.
    EXPECT_EQ(1, reader.Close());
    EXPECT_EQ(0, reader.Extract("/a.txt", bytes));
}

TEST_F(Zip, UnsafeNamesRefused)
{
    const std::string zip = Path("evil.zip");
    // The names cover a parent-directory prefix, an absolute path, an escape nested after a real
    // folder, and backslash separators.
    for (const char* name : {"../escape.txt", "/abs.txt", "ok/../../escape.txt", "a\\..\\b"}) {
        MakeZip(zip, {{name, "bad"}});
        EXPECT_EQ(0, ZlibWrap::ZipExtract(zip.c_str(), m_out.c_str())) << name;
        FileInfoList list;
        ZlibWrap::ZipGetFileList(zip.c_str(), list, nullptr);
        ASSERT_EQ(1u, list.size());
        // The entry position from the listing drives the positioned overload, which must refuse
        // the same names.
        EXPECT_EQ(0, ZlibWrap::ZipExtract(zip.c_str(), &list.begin()->second.pos, m_out.c_str()))
            << name;
    }
    EXPECT_FALSE(Exists(Path("escape.txt")));
    EXPECT_FALSE(Exists("/abs.txt"));
}

TEST_F(Zip, DamagedEntriesFailAndLeaveNoPartialFile)
{
    // A 10000-byte body; 512u << 20 is 536870912 and 0xFFFFFFF0 is just under 4 GiB.
    const std::string data(10000, 'q');
    struct Row
    {
        const char* what;
        uLong crc;
        uLong size;
    } rows[] = {
        {"checksum mismatch", 0x12345678, 0},
        {"stated size too large (short read)", 0, 20000},
        {"stated size too small", 0, 5000},
        {"forged huge size", 0, 0xFFFFFFF0u},
        {"forged size under the cap", 0, 512u << 20},
    };
    for (const Row& row : rows) {
        Entry e{"f.bin", data};
        e.forgedCrc = row.crc;
        e.forgedSize = row.size;
        const std::string zip = Path("bad.zip");
        MakeZip(zip, {e});
        EXPECT_EQ(0, ZlibWrap::ZipExtract(zip.c_str(), m_out.c_str())) << row.what;
        // A failed entry must leave no partial output file behind.
        EXPECT_FALSE(Exists(m_out + "/f.bin")) << row.what;

        ZlibWrap::ZlibWrap reader;
        ASSERT_EQ(1, reader.Open(zip.c_str(), nullptr));
        // The buffer is pre-filled with three bytes to prove a failed read leaves it untouched.
        std::vector<unsigned char> bytes(3, 'k');
        EXPECT_EQ(0, reader.Extract("/f.bin", bytes)) << row.what;
        EXPECT_EQ(3u, bytes.size());
        reader.Close();
    }
    // The same entry with true values reads back.
    const std::string zip = Path("good.zip");
    Entry e{"f.bin", data};
    // An honest size still takes the raw stored path, so the earlier failures come only from the
    // forged values.
    e.forgedSize = data.size();  // raw stored, honest header
    MakeZip(zip, {e});
    ZlibWrap::ZlibWrap reader;
    ASSERT_EQ(1, reader.Open(zip.c_str(), nullptr));
    std::vector<unsigned char> bytes;
    EXPECT_EQ(1, reader.Extract("/f.bin", bytes));
    EXPECT_EQ(data, std::string(bytes.begin(), bytes.end()));
    reader.Close();
}

// ? matches exactly one character and * any run including none; the match covers the whole name
// and is case-sensitive.
TEST(ZipWild, FileNameWildCompare)
{
    const struct
    {
        const char* pattern;
        const char* name;
        int result;
    } rows[] = {
        {"*", "", 1},
        {"*", "abc", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"abc", "ab", 0},
        {"a*d", "abdxd", 1},
        {"a*d", "abdx", 0},
        {"a*b?d", "axbyd", 1},
        {"a*b?d", "axbd", 0},
        {"", "", 1},
        {"", "a", 0},
        {"**", "x", 1},
        {"*.TXT", "a.txt", 0},
        {"ab", "abc", 0},
        {"a*", "a", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.result, ZlibWrap::ZlibWrap::FileNameWildCompare(r.pattern, r.name))
            << r.pattern << " / " << r.name;
}

TEST(ZipStubs, CompressionEntryPointsDoNothing)
{
    // Each entry point returns 1 even with null or empty arguments.
    EXPECT_EQ(1, ZlibWrap::ZipAddFile(nullptr, "a", "b", true));
    EXPECT_EQ(1, ZlibWrap::ZipAppendFiles("a", "b", {}));
    EXPECT_EQ(1, ZlibWrap::ZipAddFiles(nullptr, "a", "b", false));
    EXPECT_EQ(1, ZlibWrap::ZipCompress("a", "b", "c", false));
}

}  // namespace
