// The script object model: one script as settings plus text or compiled code.
#ifndef VELMARLUA_MACRO_H
#define VELMARLUA_MACRO_H

#include "VelmarLua.pb.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The engine's folder with a trailing "/"; set once at start-up.
extern std::string g_strLocalPath;

namespace VelmarLua {

struct SDebuggerData;  // the debugger's breakpoint data

class CMacro : public _MacroInfo
{
public:
    CMacro();
    CMacro(const CMacro& other) = default;
    CMacro& operator=(const CMacro& other);
    ~CMacro() override;

    virtual void GenerateMacroID();
    // 1 on success, 0 on failure; a failure leaves the object unchanged.
    virtual int ReadFile(std::string strPath) = 0;
    virtual int WriteFile(std::string strPath) = 0;

    // Reads the file again when its modification time changed.
    bool Update();

    int m_eRunningStatus;
    time_t m_tLastWriteTime;
};

// A script held as source text (the XML script file).
class CMacroText : public CMacro
{
public:
    CMacroText();
    ~CMacroText() override;

    int ReadFile(std::string strPath) override;
    int WriteFile(std::string strPath) override;

    // g_strLocalPath + "rvc\" + lower-case hex MD5 of file_path.
    std::string GetCacheFilePath();

    std::string m_strScript;
};

// A compiled script (the compiled-code file).
class CMacroCode : public CMacro, public _CompiledCode
{
public:
    CMacroCode();
    // Takes the settings, id, path, status and time; the code stays empty.
    explicit CMacroCode(const CMacro& macro);
    CMacroCode(const CMacroCode& other) = default;
    ~CMacroCode() override;

    int ReadFile(std::string strPath) override;
    int WriteFile(std::string strPath) override;
};

class CMacroCodeDebug : public CMacroCode
{
public:
    CMacroCodeDebug();
    explicit CMacroCodeDebug(const CMacro& macro);
    ~CMacroCodeDebug() override;

    std::shared_ptr<SDebuggerData> m_pDebuggerData;
};

// Modification time of a file; false when it cannot be read.
bool GetFileModifyTime(const std::string& strPath, time_t& tTime);

// Whole content of a file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& strPath, std::vector<char>& buf);

}  // namespace VelmarLua

#endif
