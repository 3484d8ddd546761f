// Script files for the engine's tests: written as the script file format
// lays them out, into a folder of the test's own.
#ifndef TAMBERK_TESTSCRIPTS_H
#define TAMBERK_TESTSCRIPTS_H

#include <string>

namespace tktest {

struct SScriptSpec
{
    std::string strMacroID;  // empty: the file carries none
    std::string strName = "test";
    std::string strText;  // the macro-language text
    int nEnable = 1;
    int nRunOnce = 0;
    int nRepeatNumber = 1;
    int nRepeatType = 0;
    unsigned int nHotkeys[6] = {0, 0, 0, 0, 0, 0};  // begin, mod, pause, mod, stop, mod
};

// Writes the script file; false when it cannot be written.
bool WriteScript(const std::string& strPath, const SScriptSpec& spec);
// A fresh folder under the system's temporary folder, with a trailing "/".
std::string MakeTempDir(const std::string& strTag);
void RemoveTree(const std::string& strPath);
std::string ReadAll(const std::string& strPath);
bool FileExists(const std::string& strPath);
// Text in the GBK coding of the engine's service log.
std::string ToGbk(const std::string& strUtf8);

}  // namespace tktest

#endif
