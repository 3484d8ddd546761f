// One registered client's session: its script table, its breakpoint table,
// and the requests that act on them and on its runs.
#ifndef RVSERVER_CLIENTHELPER_H
#define RVSERVER_CLIENTHELPER_H

#include "EngineSettings.h"
#include "HotkeyHelper.h"
#include "RVClientDef.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace RVProto {
class _AddMacro_R;
class _AddMacro_A;
class _SetMacro_R;
class _CompileMacro_R;
class _CompileMacro_A;
}  // namespace RVProto

namespace VelmarLua {
class CMacro;
class CMacroText;
class CMacroCode;
}  // namespace VelmarLua

namespace RVServer {

// The breakpoint lines last sent for one script. A new set is published as
// a whole, so a debug run reading it sees either the old or the new set.
class CBreakpointData
{
public:
    explicit CBreakpointData(const std::set<uint32_t>& setLines);

    void Replace(const std::set<uint32_t>& setLines);
    std::shared_ptr<const std::set<uint32_t>> Get() const;

private:
    mutable std::mutex m_mtx;
    std::shared_ptr<const std::set<uint32_t>> m_pLines;
};

// Size and modification time (nanoseconds) of a script file as last read.
struct SFileStamp
{
    bool m_bValid = false;
    int64_t m_nMTimeNs = 0;
    int64_t m_nSize = 0;

    bool operator==(const SFileStamp& o) const
    {
        return m_bValid == o.m_bValid && m_nMTimeNs == o.m_nMTimeNs && m_nSize == o.m_nSize;
    }
    bool operator!=(const SFileStamp& o) const { return !(*this == o); }

    static SFileStamp Of(const std::string& strPath);
};

class CClientHelper : public CHotkeyObserver
{
public:
    using SEncryptMacro = ::RVServer::SEncryptMacro;

    explicit CClientHelper(uint32_t dwSourceID);

    void HotkeyTrigger(uint16_t, uint16_t) override {}
    void HotkeyReStart() override {}

    uint32_t GetSourceIDOfSession() const { return m_dwSourceID; }

    // The run key: the macro id, "_" and the source id in decimal.
    std::string GetVmwareKey(const std::string& strMacroID) const;
    // The digits after the run key's last "_"; 0 when there are none.
    static uint32_t GetSourceID(const std::string& strRunKey);

    // Script table.
    int AddMacro(const RVProto::_AddMacro_R& req, RVProto::_AddMacro_A& ans);
    void SetMacro(const RVProto::_SetMacro_R& req);
    void DelMacro(const std::string& strMacroID);

    // Runs.
    bool RunMacro(const std::string& strMacroID);
    bool DebugMacro(const std::string& strMacroID);
    void PauseMacro(const std::string& strMacroID, unsigned long nRunThreadID);
    void ContinueMacro(const std::string& strMacroID, unsigned long nRunThreadID);
    void StopMacro(const std::string& strMacroID, unsigned long nRunThreadID);
    void FlipMacroState(const std::string& strMacroID, unsigned long nRunThreadID);
    void IsMacroRunning(const std::string& strMacroID, bool& bRunning);
    void StepInto(const std::string& strMacroID);
    void StepOver(const std::string& strMacroID);
    // Stops every run this session started (its client is gone).
    void StopAllRuns();
    void ResetBreakpoint(const std::string& strMacroID, const std::vector<uint32_t>& vecLines);
    void ShowSetupWindow(const std::string&, long, long, const std::string&, const std::string&,
                         const std::string&, bool)
    {
    }
    void SaveOrRestoreFormixAttr(const std::string&, bool) {}

    // Compiles and compiled-script files.
    int CompileMacro(const RVProto::_CompileMacro_R& req, RVProto::_CompileMacro_A& ans);
    int MakeEncryptMacro(const std::string& strMacroID, RVClient::ENCRYPT_MACRO_TYPE eType);

    // Read access for tests and the service.
    std::shared_ptr<VelmarLua::CMacro> FindMacro(const std::string& strMacroID);
    size_t MacroCount();
    std::shared_ptr<CBreakpointData> FindBreakpoints(const std::string& strMacroID);

    // The four kinds of compiled-script file, by ENCRYPT_MACRO_TYPE.
    static std::vector<SEncryptMacro> m_encryptMacroTable;

    // The path with the extension of its file name replaced (appended when
    // the name has none).
    static std::string ReplaceFileExt(const std::string& strPath, const std::string& strExt);

private:
    // Whether a non-zero run thread ID names a run this session started
    // under the macro id's run key.
    bool OwnsRun(const std::string& strMacroID, unsigned long nRunThreadID);
    void NoteRun(const std::string& strMacroID, unsigned long nRunThreadID);
    // The re-read before a run: when the file's size or time changed.
    void RefreshText(const std::string& strMacroID, const std::shared_ptr<VelmarLua::CMacroText>& pText);

    uint32_t m_dwSourceID;
    std::map<std::string, std::shared_ptr<VelmarLua::CMacro>> m_mapMacro;
    std::map<std::string, std::shared_ptr<CBreakpointData>> m_mapDebuggerData;
    std::map<std::string, SFileStamp> m_mapFileStamp;
    std::map<unsigned long, std::string> m_mapOwnRuns;  // run thread ID -> macro id
    // A client's requests may overlap on the receive threads.
    std::recursive_mutex m_mtxSession;
};

}  // namespace RVServer

#endif
