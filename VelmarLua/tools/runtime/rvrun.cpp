// rvrun [--debug] [--break N]... [--on-pause continue|into|over] [--repeat N] [--lua] SCRIPT
// Runs SCRIPT through the run manager with the recorder backend and prints,
// one line each and in order: "status N" for every status notice, "trace
// TEXT" for every trace line, "pos LINE REASON" for every paused position,
// and every synthesized event ("key down|up CODE", "text TEXT", "mouse EVENT
// X Y", "alert HEADER|MESSAGE"). With --lua, SCRIPT is a Lua text that
// defines main. --debug runs a debug compile through the debugger, stopping
// at the --break lines; each pause is answered with the --on-pause request.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "CheckedIo.h"
#include "Compiler.h"
#include "Debugger.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Logger.h"
#include "LuaCodeBuilder.h"
#include "Macro.h"
#include "Utf8.h"

namespace {

using VelmarLua::CExecutor;

std::mutex g_mtxOut;
std::mutex g_mtxDone;
std::condition_variable g_cvDone;
bool g_bDone = false;

enum ON_PAUSE
{
    ON_PAUSE_CONTINUE,
    ON_PAUSE_INTO,
    ON_PAUSE_OVER,
};
ON_PAUSE g_eOnPause = ON_PAUSE_CONTINUE;

// Set once a line could not be written: the run then fails.
std::atomic<bool> g_bOutputFailed{false};

void PrintLine(const std::string& strLine)
{
    std::lock_guard<std::mutex> lock(g_mtxOut);
    const std::string strOut = strLine + "\n";
    if (!VoveDer::WriteTo(stdout, strOut.data(), strOut.size()) || !VoveDer::FlushStream(stdout))
        g_bOutputFailed = true;
}

std::string Number(double d)
{
    char buf[64];
    VoveDer::FormatInto(buf, sizeof(buf), "%.15g", d);
    return buf;
}

const char* MouseEventName(EMU_EVENT_TYPE eType)
{
    switch (eType)
    {
    case EMU_EVENT_MOUSE_MOVED:
        return "move";
    case EMU_EVENT_LEFT_MOUSE_DOWN:
        return "leftdown";
    case EMU_EVENT_LEFT_MOUSE_UP:
        return "leftup";
    case EMU_EVENT_RIGHT_MOUSE_DOWN:
        return "rightdown";
    case EMU_EVENT_RIGHT_MOUSE_UP:
        return "rightup";
    case EMU_EVENT_OTHER_MOUSE_DOWN:
        return "middledown";
    case EMU_EVENT_OTHER_MOUSE_UP:
        return "middleup";
    default:
        return nullptr;
    }
}

void PrintRecord(const SEmuRecord& record)
{
    if (record.eKind == SEmuRecord::KIND_ALERT)
    {
        PrintLine("alert " + record.strHeader + "|" + record.strMessage);
        return;
    }
    const SEmuEvent& e = record.event;
    if (e.eType == EMU_EVENT_KEY_DOWN || e.eType == EMU_EVENT_KEY_UP)
    {
        if (e.strUnicode.empty())
        {
            PrintLine(std::string("key ") + (e.eType == EMU_EVENT_KEY_DOWN ? "down " : "up ") +
                      std::to_string(e.nKeyCode));
        }
        else if (e.eType == EMU_EVENT_KEY_DOWN)
        {
            // A typed character is one down and one up event: one line.
            std::string strText;
            for (char32_t c : e.strUnicode)
                AppendUtf8(strText, c);
            PrintLine("text " + strText);
        }
        return;
    }
    if (const char* pszName = MouseEventName(e.eType))
        PrintLine(std::string("mouse ") + pszName + " " + Number(e.location.x) + " " + Number(e.location.y));
}

class CPrintObserver : public VelmarLua::CMacroObserver
{
public:
    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long, CExecutor::EXECUTING_STATUS eStatus) override
    {
        PrintLine("status " + std::to_string(static_cast<int>(eStatus)));
        if (eStatus == CExecutor::EXECUTING_STATUS_PAUSED)
        {
            // On the run thread, before it waits: the request wakes it.
            switch (g_eOnPause)
            {
            case ON_PAUSE_CONTINUE:
                VelmarLua::CExecutorMgr::ResumeMacro(vmware.first, 0);
                break;
            case ON_PAUSE_INTO:
                VelmarLua::CExecutorMgr::StepInto(vmware.first);
                break;
            case ON_PAUSE_OVER:
                VelmarLua::CExecutorMgr::StepOver(vmware.first);
                break;
            }
        }
        if (eStatus == CExecutor::EXECUTING_STATUS_STOPED)
        {
            std::lock_guard<std::mutex> lock(g_mtxDone);
            g_bDone = true;
            g_cvDone.notify_all();
        }
    }
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair, std::string, unsigned int, std::string strText) override
    {
        if (!strText.empty() && strText.back() == '\n')
            strText.pop_back();
        PrintLine("trace " + strText);
    }
    void OnPausedPosUpdate(VelmarLua::VmwarePair, std::string, unsigned int nLine, unsigned int nReason) override
    {
        PrintLine("pos " + std::to_string(nLine) + " " + std::to_string(nReason));
    }
};

int Usage()
{
    std::cerr << "usage: rvrun [--debug] [--break N]... [--on-pause continue|into|over] [--repeat N] [--lua] SCRIPT\n";
    return 2;
}

bool ReadFile(const std::string& strPath, std::string& strText)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    strText = buf.str();
    return true;
}

// Compiles the macro-language text of the file (an XML script file or plain
// text); the settings of an XML script file come along.
std::shared_ptr<VelmarLua::CMacroCode> CompileScript(const std::string& strPath, const std::string& strFileText,
                                                     bool bDebug)
{
    auto pText = std::make_shared<VelmarLua::CMacroText>();
    if (strFileText.find("<RVScript") == std::string::npos || pText->ReadFile(strPath) != 1)
    {
        pText = std::make_shared<VelmarLua::CMacroText>();
        pText->m_strScript = strFileText;
        pText->set_repeat_type(0);
        pText->set_repeat_time(1);
        pText->set_file_path(strPath);
    }

    char szTemplate[] = "/tmp/rvrun.XXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
    {
        std::cerr << "rvrun: cannot make a temporary folder\n";
        return nullptr;
    }
    g_strLocalPath = std::string(szTemplate) + "/";

    // The compiler prints its messages on standard output too: keep them
    // out of the run's lines.
    VoveDer::FlushStream(stdout);
    int nSavedOut = dup(STDOUT_FILENO);
    int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nSavedOut >= 0 && nNull >= 0)
        dup2(nNull, STDOUT_FILENO);
    VelmarLua::CCompiler compiler;
    compiler.SetMacroText(pText);
    compiler.SetDebugMode(bDebug ? 1 : 0);
    int nResult = compiler.Compile(0);
    VoveDer::FlushStream(stdout);
    if (nSavedOut >= 0)
    {
        dup2(nSavedOut, STDOUT_FILENO);
        close(nSavedOut);
    }
    if (nNull >= 0)
        close(nNull);
    std::error_code ec;
    std::filesystem::remove_all(szTemplate, ec);

    if (nResult != 0 || !compiler.GetMacroCode())
    {
        for (const auto& error : compiler.GetListCompileError())
            std::cerr << "line " << error.m_nLineNum << ": " << error.m_strErrorMessage << "\n";
        std::cerr << "rvrun: " << strPath << " does not compile\n";
        return nullptr;
    }
    return compiler.GetMacroCode();
}

// What the command line asks for.
struct SOptions
{
    bool bDebug = false;
    bool bLua = false;
    long long nRepeat = -1;
    std::set<uint32_t> setBreakpoints;
    std::string strPath;
};

// Reads the command line; false when it is not one rvrun takes.
bool ParseOptions(int argc, char** argv, SOptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--debug")
            options.bDebug = true;
        else if (arg == "--lua")
            options.bLua = true;
        else if (arg == "--repeat" && i + 1 < argc)
        {
            char* pEnd = nullptr;
            options.nRepeat = std::strtoll(argv[++i], &pEnd, 10);
            if (*pEnd != '\0' || options.nRepeat < 0 || options.nRepeat > 0xFFFFFFFFLL)
                return false;
        }
        else if (arg == "--break" && i + 1 < argc)
        {
            char* pEnd = nullptr;
            long long nLine = std::strtoll(argv[++i], &pEnd, 10);
            if (*pEnd != '\0' || nLine < 0 || nLine > 0xFFFFFFFFLL)
                return false;
            options.setBreakpoints.insert(static_cast<uint32_t>(nLine));
        }
        else if (arg == "--on-pause" && i + 1 < argc)
        {
            std::string strWhat = argv[++i];
            if (strWhat == "continue")
                g_eOnPause = ON_PAUSE_CONTINUE;
            else if (strWhat == "into")
                g_eOnPause = ON_PAUSE_INTO;
            else if (strWhat == "over")
                g_eOnPause = ON_PAUSE_OVER;
            else
                return false;
        }
        else if (!arg.empty() && arg[0] == '-')
            return false;
        else if (options.strPath.empty())
            options.strPath = arg;
        else
            return false;
    }
    return !options.strPath.empty();
}

// The code to run, from Lua text or compiled from the script; 0, or the
// exit code of the failure.
int LoadCode(const SOptions& options, std::shared_ptr<VelmarLua::CMacroCode>& pCode)
{
    std::string strText;
    if (!ReadFile(options.strPath, strText))
    {
        std::cerr << "rvrun: cannot read " << options.strPath << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    if (options.bLua)
    {
        std::string strError;
        pCode = RvRunTools::MakeMacroCode(strText, 0, 0, 1, strError);
        if (!pCode)
        {
            std::cerr << "rvrun: " << strError << "\n";
            return 1;
        }
        return 0;
    }
    pCode = CompileScript(options.strPath, strText, options.bDebug);
    return pCode ? 0 : 1;
}

// The breakpoints of a debug run and the repeat count of the command line.
void ApplyOptions(const SOptions& options, std::shared_ptr<VelmarLua::CMacroCode>& pCode)
{
    if (options.bDebug)
    {
        // The debugger takes its breakpoints from a debug record.
        auto pDebug = std::dynamic_pointer_cast<VelmarLua::CMacroCodeDebug>(pCode);
        if (!pDebug)
        {
            pDebug = std::make_shared<VelmarLua::CMacroCodeDebug>(*pCode);
            pDebug->VelmarLua::_CompiledCode::CopyFrom(static_cast<const VelmarLua::_CompiledCode&>(*pCode));
            pCode = pDebug;
        }
        pDebug->m_pDebuggerData = std::make_shared<VelmarLua::SDebuggerData>(options.setBreakpoints);
    }
    if (options.nRepeat >= 0)
    {
        pCode->set_repeat_type(0);
        pCode->set_repeat_time(static_cast<uint32_t>(options.nRepeat));
    }
}

// Runs the code with the recorder backend, printing what happens, until the
// run has left the run table; 0, or the exit code of a run that did not start.
int RunToEnd(const std::shared_ptr<VelmarLua::CMacroCode>& pCode, bool bDebug)
{
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
    CRecorderBackend* pRecorder = CRecorderBackend::Instance();
    pRecorder->SetListener([](const SEmuRecord& record) { PrintRecord(record); });

    static CPrintObserver s_observer;
    VelmarLua::CExecutorMgr::SetStatusObserver(&s_observer);
    unsigned long nRunThreadID = bDebug ? VelmarLua::CExecutorMgr::DebugMacro("rvrun", pCode, 0)
                                        : VelmarLua::CExecutorMgr::RunMacro("rvrun", pCode, 0);
    if (nRunThreadID == 0)
    {
        std::cerr << "rvrun: the run did not start\n";
        return 2;
    }
    {
        std::unique_lock<std::mutex> lock(g_mtxDone);
        g_cvDone.wait(lock, [] { return g_bDone; });
    }
    while (VelmarLua::CExecutorMgr::RunCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    if (!ParseOptions(argc, argv, options))
        return Usage();

    // The log shares standard output: it stays quiet unless asked for.
    if (!std::getenv("LOG_LEVEL"))
        VoveDer::CLogger::GetInstance().SetLogLevel(-1);

    std::shared_ptr<VelmarLua::CMacroCode> pCode;
    if (int nExit = LoadCode(options, pCode))
        return nExit;
    ApplyOptions(options, pCode);
    if (int nExit = RunToEnd(pCode, options.bDebug))
        return nExit;

    CEmuBackend::Shutdown();
    VoveDer::FlushStream(stdout);
    // The run thread may still be releasing its state: leave without
    // running static destructors under it.
    std::_Exit(g_bOutputFailed ? 1 : 0);
}
