#pragma once

// Each test gets a fresh engine folder, which is also the working folder
// (where the library listings land).

#include <gtest/gtest.h>

#include <string>

#include "CompileListing.h"

namespace VelmarLua {
namespace test {

class CEngineFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of the engine folder, written as it is.
    void WriteFile(const std::string& strName, const std::string& strText);
    // A command library: the text inside a script file.
    void WriteLibrary(const std::string& strName, const std::string& strText);
    std::string ReadFile(const std::string& strName);
    bool Exists(const std::string& strName);

    SCompileListing Compile(const std::string& strScript, bool bDebug = false, uint64_t nKey = 0);
    // The listing's errors, one a line.
    static std::string Errors(const SCompileListing& listing);
    // The generated Lua text.
    static std::string LuaText(const SCompileListing& listing);

    std::string m_strDir;

private:
    std::string m_strOldCwd;
};

} // namespace test
} // namespace VelmarLua
