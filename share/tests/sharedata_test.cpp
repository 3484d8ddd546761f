/*
 * Tests the shared memory segment wrapper: a segment written by one process is read whole by
 * another, a later SetData resizes it, Close removes its name, failures return 0 and log an error
 * record, and a null name gets a random 12-character name. Segments are inspected through
 * /dev/shm, where Linux shows POSIX shared memory objects.
 */
#include "Logger.h"
#include "ShareData.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

using VoveDer::CShareData;

std::string UniqueName(const char* tag)
{
    // The process id and a counter keep names apart across parallel runs and within one run.
    static int counter = 0;
    return std::string("rvtest_") + tag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++counter);
}

std::set<std::string> ShmEntries()
{
    std::set<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(ShareData, SecondProcessReadsWholeSegment)
{
    const std::string name = UniqueName("rd");
    // 552 bytes with the pattern i * 7 kept to its low 8 bits, so a shifted or cut copy would not
    // compare equal.
    std::string block(552, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7);
    {
        CShareData writer;
        ASSERT_EQ(1, writer.Open(true, name.c_str()));
        ASSERT_EQ(1, writer.SetData(block.data(), block.size()));
    }  // the segment outlives its writer

    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    // The child reports by exit code; _exit skips the test framework's exit handlers in the copied
    // process.
    if (pid == 0) {
        CShareData reader;
        char* data = nullptr;
        unsigned long size = 0;
        int ok = reader.Open(false, name.c_str()) == 1 && reader.GetData(data, size) == 1 &&
                 size == block.size() && std::memcmp(data, block.data(), size) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A shorter block through another object shrinks the segment.
    CShareData writer;
    ASSERT_EQ(1, writer.Open(true, name.c_str()));
    // Three bytes replace the 552, and a reader sees the size shrink to 3.
    ASSERT_EQ(1, writer.SetData("abc", 3));
    CShareData reader;
    ASSERT_EQ(1, reader.Open(false, name.c_str()));
    char* data = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(1, reader.GetData(data, size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ("abc", std::string(data, size));

    // Close removes the name, so a later Open for reading fails; its error record is captured to
    // keep it out of the output.
    writer.Close();
    CShareData gone;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, gone.Open(false, name.c_str()));
    EXPECT_EQ(0, std::fflush(stdout));
    testing::internal::GetCapturedStdout();
}

TEST(ShareData, FailuresReturnZeroWithErrorRecord)
{
    const std::string name = UniqueName("fail");
    CShareData missing, rw, ro;
    char* data = nullptr;
    unsigned long size = 99;

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, missing.Open(false, name.c_str()));
    ASSERT_EQ(1, rw.Open(true, name.c_str()));
    // A freshly created segment has size zero, which cannot be mapped.
    EXPECT_EQ(0, rw.GetData(data, size));  // empty segment cannot be mapped
    ASSERT_EQ(1, ro.Open(false, name.c_str()));
    // Opened read-only, so the resize fails.
    EXPECT_EQ(0, ro.SetData("x", 1));  // read-only cannot be resized
    EXPECT_EQ(0, std::fflush(stdout));
    std::string log = testing::internal::GetCapturedStdout();
    // GetData leaves data untouched on failure.
    EXPECT_EQ(nullptr, data);
    for (const char* fn : {"::Open(", "::GetData(", "::SetData("}) {
        std::string::size_type at = log.find(fn);
        ASSERT_NE(std::string::npos, at) << fn << "\n"
                                         << log;
        EXPECT_NE(std::string::npos, log.find("[ERROR]"));
        // Each failing call logs a record with the function in its header and the exception text
        // on the next line.
        EXPECT_NE(std::string::npos, log.find("\ninterprocess_exception: ", at)) << log;
    }
    // The format text must not reach the record unexpanded.
    EXPECT_EQ(std::string::npos, log.find("%hs"));
    rw.Close();
    CShareData never;
    never.Close();  // empty name: nothing happens
}

TEST(ShareData, NullNameGetsRandomNameRemovedByClose)
{
    // Other tests may create segments meanwhile: find ours by its content.
    const std::string marker = UniqueName("marker");
    const std::set<std::string> before = ShmEntries();
    CShareData seg;
    // A null name makes Open pick a random name.
    ASSERT_EQ(1, seg.Open(true, nullptr));
    ASSERT_EQ(1, seg.SetData(marker.data(), marker.size()));
    std::string made;
    for (const std::string& n : ShmEntries()) {
        if (before.count(n))
            continue;
        FILE* f = std::fopen(("/dev/shm/" + n).c_str(), "rb");
        if (!f)
            continue;
        std::string head(marker.size(), '\0');
        // Reads only the marker's length from each new entry.
        const size_t got = std::fread(&head[0], 1, head.size(), f);
        EXPECT_EQ(0, std::fclose(f));
        if (got == head.size() && head == marker)
            made = n;
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(12u, made.size()) << made;
    seg.Close();
    // Close removed the name from /dev/shm.
    EXPECT_EQ(0u, ShmEntries().count(made));
}

}  // namespace
