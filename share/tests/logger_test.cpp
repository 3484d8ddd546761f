#include "Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using VoveDer::CLogger;

// A logger of its own per case, so LOG_LEVEL is read afresh.
struct FreshLogger : CLogger
{
};

std::string Capture(CLogger& logger, CLogger::LOG_LEVEL level, const char* file,
                    unsigned line, const char* fmt, const char* arg)
{
    testing::internal::CaptureStdout();
    logger.Log(level, file, "Fn", line, fmt, arg);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, ThresholdFromEnvironment)
{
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
    const char* saved = std::getenv("LOG_LEVEL");
    std::string savedValue = saved ? saved : "";
    for (const Row& row : rows) {
        if (row.env)
            setenv("LOG_LEVEL", row.env, 1);
        else
            unsetenv("LOG_LEVEL");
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

TEST(Logger, RecordFormat)
{
    FreshLogger logger;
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
        std::regex head(R"(^\[\d\d:\d\d:\d\d\])");
        ASSERT_TRUE(std::regex_search(out, head)) << out;
        EXPECT_EQ(std::string(row.header) + row.body, out.substr(10)) << out;
    }
}

TEST(Logger, SetLogLevelOverridesEnvironment)
{
    setenv("LOG_LEVEL", "0", 1);
    FreshLogger logger;
    EXPECT_TRUE(Capture(logger, CLogger::LOG_LEVEL_DEBUG, "a", 1, "%s", "").empty());
    logger.SetLogLevel(CLogger::LOG_LEVEL_DEBUG);
    EXPECT_FALSE(Capture(logger, CLogger::LOG_LEVEL_DEBUG, "a", 1, "%s", "").empty());
    unsetenv("LOG_LEVEL");
    EXPECT_EQ(&CLogger::GetInstance(), &CLogger::GetInstance());
}

}  // namespace
