// Every fuzzer seed and every input the fuzzer once broke on is parsed in
// both modes; the parse must end and release cleanly.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrontEndHelpers.h"

namespace
{

// Returns each entry of dir as dir/name and skips every name that starts with a dot, so "." and
// ".." never appear. A folder that cannot be opened gives an empty list, not a failure. readdir
// gives the entries in no set order.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return files;
}

TEST(FuzzRegression, SeedsAndCrashersParseInBothModes)
{
    std::vector<std::string> files = FilesIn(RVSCRIPT_FUZZ_DIR "/corpus");
    std::vector<std::string> crashers = FilesIn(RVSCRIPT_FUZZ_DIR "/crashers");
    files.insert(files.end(), crashers.begin(), crashers.end());
    // Without this check, a wrong RVSCRIPT_FUZZ_DIR with both folders missing would check nothing
    // and still pass.
    ASSERT_FALSE(files.empty());
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file byte for byte. A file that cannot be opened gives an empty text,
        // which is still parsed in both modes.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int mode = 0; mode <= 1; ++mode) {
            ParseOutcome r = ParseText(text, mode);
            EXPECT_FALSE(r.tree.empty()) << path;
            EXPECT_EQ(r.errors.find("compact parse differs"), std::string::npos) << path;
        }
    }
}

} // namespace
