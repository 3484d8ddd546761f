/*
 * Tests the logger: how LOG_LEVEL sets the threshold when a logger is built, the exact text of one
 * record, SetLogLevel taking precedence over the variable, and that records from many threads
 * never interleave. Each case captures stdout around Log calls through Capture, which returns the
 * text written by one call.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using VoveDer::CLogger;

// A logger of its own per case, so LOG_LEVEL is read afresh.
struct FreshLogger : CLogger
{
};

// Returns what one Log call wrote to stdout, or an empty string when the level was filtered out;
// the function name passed is fixed to "Fn".
std::string Capture(CLogger& logger, CLogger::LOG_LEVEL level, const char* file,
                    unsigned line, const char* fmt, const char* arg)
{
    testing::internal::CaptureStdout();
    logger.Log(level, file, "Fn", line, fmt, arg);
    // stdio buffers the record, so without this flush the capture could miss it.
    EXPECT_EQ(0, std::fflush(stdout));
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, ThresholdFromEnvironment)
{
    // written[i] is indexed by the numeric level, 0 for ERROR up to 3 for DEBUG. The rows show the
    // rules: unset passes ERROR and WARN, the text is read as a leading integer, "abc" counts as 0
    // (ERROR only), "-1" silences everything, "9" passes all and " 3x" reads as 3.
    struct Row
    {
        const char* env;  // nullptr: unset
        bool written[4];  // ERROR, WARN, INFO, DEBUG
    } rows[] = {
        {nullptr, {true, true, false, false}},
        {"2", {true, true, true, false}},
        {"abc", {true, false, false, false}},
        {"-1", {false, false, false, false}},
        {"9", {true, true, true, true}},
        {" 3x", {true, true, true, true}},
    };
    // Saved here and put back at the end, so later cases see the environment as before.
    const char* saved = std::getenv("LOG_LEVEL");
    std::string savedValue = saved ? saved : "";
    for (const Row& row : rows) {
        if (row.env)
            setenv("LOG_LEVEL", row.env, 1);
        else
            unsetenv("LOG_LEVEL");
        // Built after setenv, because the threshold is taken from LOG_LEVEL when the logger is
        // made.
        FreshLogger logger;
        for (int lv = 0; lv < 4; ++lv) {
            std::string out = Capture(logger, static_cast<CLogger::LOG_LEVEL>(lv), "f.cpp", 1,
                                      "%s", "m");
            EXPECT_EQ(row.written[lv], !out.empty())
                << "LOG_LEVEL=" << (row.env ? row.env : "(unset)") << " level " << lv;
        }
    }
    if (saved)
        setenv("LOG_LEVEL", savedValue.c_str(), 1);
    else
        unsetenv("LOG_LEVEL");
}

// The rows show the header rules: only the part after the last '/' of the file is kept ("dir/"
// leaves nothing), the line is zero-padded to four digits but never cut (12345 stays whole), the
// body is printf-formatted ("100%%" gives "100%"), and each record ends with a newline and an
// empty line.
TEST(Logger, RecordFormat)
{
    FreshLogger logger;
    // DEBUG is the lowest threshold, so every row's level passes.
    logger.SetLogLevel(CLogger::LOG_LEVEL_DEBUG);
    struct Row
    {
        CLogger::LOG_LEVEL level;
        const char* file;
        unsigned line;
        const char* fmt;
        const char* arg;
        const char* header;  // after the time
        const char* body;
    } rows[] = {
        {CLogger::LOG_LEVEL_DEBUG, "src/dir/a.cpp", 7, "v=%s", "x", "[DEBUG] a.cpp::Fn(0007)\n",
         "v=x\n\n"},
        {CLogger::LOG_LEVEL_ERROR, "plain.c", 12345, "%s", "", "[ERROR] plain.c::Fn(12345)\n",
         "\n\n"},
        {CLogger::LOG_LEVEL_WARN, "dir/", 0, "end\n%s", "", "[WARN] ::Fn(0000)\n",
         "end\n\n\n"},
        {CLogger::LOG_LEVEL_INFO, "x/y.h", 42, "100%% %s", "done",
         "[INFO] y.h::Fn(0042)\n", "100% done\n\n"},
    };
    for (const Row& row : rows) {
        std::string out = Capture(logger, row.level, row.file, row.line, row.fmt, row.arg);
        // Every record opens with a bracketed hh:mm:ss time, ten characters, which substr(10) then
        // skips.
        std::regex head(R"(^\[\d\d:\d\d:\d\d\])");
        ASSERT_TRUE(std::regex_search(out, head)) << out;
        EXPECT_EQ(std::string(row.header) + row.body, out.substr(10)) << out;
    }
}

TEST(Logger, SetLogLevelOverridesEnvironment)
{
    // "0" lets only ERROR through, so the DEBUG record is dropped until SetLogLevel lowers the
    // threshold.
    setenv("LOG_LEVEL", "0", 1);
    FreshLogger logger;
    EXPECT_TRUE(Capture(logger, CLogger::LOG_LEVEL_DEBUG, "a", 1, "%s", "").empty());
    logger.SetLogLevel(CLogger::LOG_LEVEL_DEBUG);
    EXPECT_FALSE(Capture(logger, CLogger::LOG_LEVEL_DEBUG, "a", 1, "%s", "").empty());
    unsetenv("LOG_LEVEL");
    // GetInstance hands back one shared object on every call.
    EXPECT_EQ(&CLogger::GetInstance(), &CLogger::GetInstance());
}

TEST(Logger, ConcurrentRecordsStayWhole)
{
    // Long bodies, so that a record written in parts would be cut by another.
    const int THREADS = 8;
    const int RECORDS = 200;
    FreshLogger logger;
    logger.SetLogLevel(CLogger::LOG_LEVEL_DEBUG);
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Each thread passes its index as the line number, so the header "000t" names the writer,
        // and its body is 600 copies of 'a' + t.
        threads.emplace_back([&logger, t] {
            const std::string body(600, static_cast<char>('a' + t));
            for (int i = 0; i < RECORDS; ++i) {
                logger.Log(CLogger::LOG_LEVEL_INFO, "dir/w.cpp", "Fn", static_cast<unsigned>(t), "%d %s", i,
                           body.c_str());
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, std::fflush(stdout));
    const std::string out = testing::internal::GetCapturedStdout();

    // One whole record: group 1 is the thread from the line number, group 2 the record counter,
    // group 3 the body letter, repeated 599 more times by the backreference; a record split by
    // another thread's bytes cannot match.
    const std::regex record(R"(\[\d\d:\d\d:\d\d\]\[INFO\] w\.cpp::Fn\(000(\d)\)\n(\d+) ([a-h])\3{599}\n\n)");
    std::vector<int> next(THREADS, 0);
    size_t pos = 0;
    std::smatch m;
    while (pos < out.size()) {
        // match_continuous forces the record to start exactly at pos, so stray bytes between
        // records are never skipped over.
        ASSERT_TRUE(std::regex_search(out.cbegin() + static_cast<long>(pos), out.cend(), m, record,
                                      std::regex_constants::match_continuous))
            << "not a whole record at byte " << pos << ": " << out.substr(pos, 80);
        const int t = std::stoi(m[1]);
        ASSERT_EQ(m[3].str()[0], static_cast<char>('a' + t));
        // Each thread's records in its own order.
        EXPECT_EQ(next[t], std::stoi(m[2]));
        ++next[t];
        pos += static_cast<size_t>(m.length(0));
    }
    // Every thread must have produced all 200 records, none lost.
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(RECORDS, next[t]) << "thread " << t;
}

}  // namespace
