// Runs the behavioural Lua scripts, as text and as dumped bytecode.
#include "lua52_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lua52test;

namespace {

enum class Form {
    Text,
    Dumped
};

struct ScriptCase {
    const char* name;
    Form form;
};

std::string CaseName(const testing::TestParamInfo<ScriptCase>& info)
{
    // Each script gives two test names. For example, "null" becomes "null_text" and "null_dumped",
    // so the names stay unique within the suite.
    return std::string(info.param.name) + (info.param.form == Form::Text ? "_text" : "_dumped");
}

class LuaScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(LuaScript, Passes)
{
    const std::string dir = LUA52_TEST_SCRIPT_DIR;
    const std::string path = dir + "/" + GetParam().name + ".lua";
    std::string chunk = ReadFile(path);
    // An empty read means the script is missing or empty. The test stops here rather than passing
    // on an empty chunk.
    ASSERT_FALSE(chunk.empty()) << path;
    State L;
    if (GetParam().form == Form::Dumped) {
        // The chunk name travels in the debug information.
        chunk = CompileAndDump(L, chunk, "@" + path, false);
        ASSERT_FALSE(chunk.empty());
        // Byte 27 (ESC) begins the Lua binary chunk signature. This shows the dump produced
        // bytecode and not text.
        ASSERT_EQ(27, chunk[0]);
    }
    // The script directory is the chunk's only argument. An empty result means both loading and
    // running succeeded.
    EXPECT_EQ("", RunChunk(L, chunk, "@" + path, dir));
}

const char* const kScripts[] = {"operators", "control", "functions", "coroutines",
                                "dump", "errors", "null", "libraries"};

std::vector<ScriptCase> AllCases()
{
    std::vector<ScriptCase> cases;
    for (const char* s : kScripts) {
        cases.push_back({s, Form::Text});
        cases.push_back({s, Form::Dumped});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Suite, LuaScript, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
