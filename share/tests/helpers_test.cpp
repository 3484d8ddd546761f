/*
 * Unit tests for the shared helpers. They cover CFileHelper's path splitting, its existence check
 * and the executable path, and the character set of CGeneral::GetStrRand and that it leaves rand()
 * alone. They also cover the case-folding map comparator and the two UTF-8 cutting functions.
 * Table rows pair an input with the expected result and print the input on failure.
 */
#include "CaseInsensitiveCompare.h"
#include "FileHelper.h"
#include "General.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

using VoveDer::CFileHelper;

TEST(FileHelper, PathSplitting)
{
    // ext is read only by the "replace" rows.
    struct Row
    {
        const char* fn;
        const char* in;
        const char* ext;
        const char* out;
    } rows[] = {
        {"path", "abc", "", "abc"},
        {"path", "/usr/bin/tool", "", "/usr/bin/"},
        {"path", "dir/", "", "dir/"},
        {"file", "dir/", "", ""},
        {"file", "abc", "", "abc"},
        {"file", "/a/b.c", "", "b.c"},
        {"erase", "/a.b/c", "", "/a"},
        {"erase", ".profile", "", ""},
        {"erase", "a/b", "", "a/b"},
        {"replace", "x.tar.gz", "y", "x.tar.y"},
        {"replace", "name", "rvl", "name.rvl"},
        {"replace", "/a.b/c", "e", "/a.e"},
        {"base", "tools.rvl", "", "tools"},
        {"base", "sub/My_Lib.rvl", "", "My_Lib"},
        {"base", "a.b/c", "", "c"},
        {"ext", "a/b.lua", "", "lua"},
        {"ext", "a.b/c", "", "b/c"},
        {"ext", "abc", "", ""},
    };
    // String literals pass straight in, since the template's string type stays at its default.
    for (const Row& r : rows) {
        std::string got;
        std::string fn = r.fn;
        if (fn == "path")
            got = CFileHelper::GetPathName(r.in);
        else if (fn == "file")
            got = CFileHelper::GetFileName(r.in);
        else if (fn == "erase")
            got = CFileHelper::EraseExtName(r.in);
        else if (fn == "replace")
            got = CFileHelper::ReplaceExtName(r.in, r.ext);
        else if (fn == "base")
            got = CFileHelper::GetBaseName(r.in);
        else
            got = CFileHelper::GetExtName(r.in);
        EXPECT_EQ(r.out, got) << fn << "(" << r.in << ")";
    }
}

TEST(FileHelper, PathFileExists)
{
    char dir[] = "/tmp/rvfh_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string d = dir;
    std::string link = d + "/dangling";
    // A link to a missing target: access follows it, so PathFileExists must report 0.
    ASSERT_EQ(0, symlink((d + "/missing").c_str(), link.c_str()));
    EXPECT_EQ(1, CFileHelper::PathFileExists(d));
    EXPECT_EQ(0, CFileHelper::PathFileExists(""));
    EXPECT_EQ(0, CFileHelper::PathFileExists(link));
    EXPECT_EQ(0, CFileHelper::PathFileExists(d + "/missing"));
    unlink(link.c_str());
    rmdir(dir);
}

TEST(FileHelper, ExecutablePath)
{
    std::string exe = CFileHelper::GetExeFilePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ('/', exe[0]);
    // Depends on the test binary being built under the name share_helpers_test.
    EXPECT_EQ("share_helpers_test", CFileHelper::GetFileName(exe));
    std::string dir = CFileHelper::GetExePathName();
    EXPECT_EQ('/', dir.back());
    EXPECT_EQ(exe, dir + "share_helpers_test");
}

TEST(General, GetStrRand)
{
    const std::string alphabet =
        "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Reseeding with 7 before and after lets the next rand() value show whether GetStrRand drew
    // from rand().
    std::srand(7);
    int expected = std::rand();
    std::srand(7);
    std::string a = VoveDer::CGeneral::GetStrRand(12);
    std::string b = VoveDer::CGeneral::GetStrRand(12);
    EXPECT_EQ(expected, std::rand()) << "the C library's generator must stay untouched";
    EXPECT_EQ(12u, a.size());
    EXPECT_NE(a, b) << "two calls in one second differ";
    EXPECT_EQ(std::string::npos, (a + b).find_first_not_of(alphabet));
    EXPECT_EQ("", VoveDer::CGeneral::GetStrRand(0));
    std::set<char> seen;
    // With 63 distinct characters, each drawn with chance at least 1/64, missing any one in 4000
    // draws is about 63 × (63/64)^4000, far below one in a billion.
    for (char c : VoveDer::CGeneral::GetStrRand(4000))
        seen.insert(c);
    EXPECT_EQ(alphabet.size(), seen.size());
}

TEST(CaseInsensitiveCompare, KeysDifferingInCaseShareASlot)
{
    std::map<std::string, int, Other::CaseInsensitiveCompare> m;
    // The second key folds to the same slot, so it overwrites the value and the map keeps the
    // first spelling.
    m["Docs/A.txt"] = 1;
    m["docs/a.TXT"] = 2;
    m["b"] = 3;
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(2, m["DOCS/a.txt"]);
    // Byte order would put "Docs/A.txt" first ('D' is below 'b'); folding puts "b" before "docs".
    EXPECT_EQ("b", m.begin()->first);
}

TEST(Utf8Cut, BothRulesForARunOfContinuationBytes)
{
    const std::string zh = "\xE8\x84\x9A\xE6\x9C\xAC";  // two 3-byte characters
    // No well-formed text has this; the byte before the run counts as its lead.
    const std::string run = "a" + std::string(5, '\x80') + "b";
    struct Row
    {
        std::string text;
        size_t nMax;
        std::string keep;  // EUtf8Malformed::KEEP_BYTES
        std::string drop;  // EUtf8Malformed::DROP_RUN
    } rows[] = {
        {zh, 6, zh, zh},
        {zh, 5, zh.substr(0, 3), zh.substr(0, 3)},
        {zh, 2, "", ""},
        {"abc", 2, "ab", "ab"},
        {"", 0, "", ""},
        {run, 4, run.substr(0, 4), ""},
        {run, 5, run.substr(0, 5), ""},
        {run, 6, run.substr(0, 6), run.substr(0, 6)},
        {std::string(10, '\x80'), 4, std::string(4, '\x80'), ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.keep, Utf8CutAt(row.text, row.nMax, EUtf8Malformed::KEEP_BYTES)) << row.nMax;
        EXPECT_EQ(row.drop, Utf8CutAt(row.text, row.nMax, EUtf8Malformed::DROP_RUN)) << row.nMax;
    }
}

TEST(Utf8Cut, TrimTailDropsOnlyAnIncompleteLastSequence)
{
    struct Row
    {
        std::string text;
        std::string trimmed;
    } rows[] = {
        {"ab\xE8\x84", "ab"},
        {"ab\xE8", "ab"},
        {"ab\xE8\x84\x9A", "ab\xE8\x84\x9A"},
        {"a\xC3", "a"},
        {"a\xF0\x9F\x98", "a"},
        {"\x80\x80", "\x80\x80"},
        {"", ""},
    };
    for (Row row : rows) {
        std::string text = row.text;
        TrimUtf8Tail(text);
        EXPECT_EQ(row.trimmed, text);
    }
}

}  // namespace
