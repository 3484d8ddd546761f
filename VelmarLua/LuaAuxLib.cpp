#include "LuaAuxLib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"
#include "Emulate.h"
#include "ExecutorMgr.h"
#include "KeyNameTable.h"
#include "Logger.h"
#include "Utf8.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

const std::chrono::milliseconds PAUSE{50};
// The product name that heads every alert.
const char* const ALERT_HEADER = "Ravlin";

CEmulate* Emulator()
{
    return CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
}

// Whether the calling thread's run was asked to stop: a command that repeats
// or waits then leaves the rest undone, and the run lets go of what it
// pressed when its turn ends.
bool Stopped()
{
    return CEmuBackend::ThreadStopRequested();
}

// Before each repeat of a command: false once the run was asked to stop. A
// pause request pauses the run here, until it is continued or stopped.
bool GoOn(VelmarLua::CExecutor* pRun)
{
    return pRun ? !pRun->ObeyRequests() : !Stopped();
}

// Waits tWait, or until the run is asked to stop; false then. With
// bPausable a pause request pauses the run in the wait, and the rest of the
// time is waited once it is continued. A state without an executor asks the
// thread's stop check now and then.
bool WaitUnlessStopped(lua_State* L, std::chrono::microseconds tWait, bool bPausable = false)
{
    if (VelmarLua::CExecutor* pRun = VelmarLua::CExecutor::RunnerOf(L))
        return pRun->WaitInCommand(tWait, bPausable);
    const auto tEnd = std::chrono::steady_clock::now() + tWait;
    for (;;)
    {
        if (Stopped())
            return false;
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(tEnd - tNow, CEmuBackend::STOP_POLL));
    }
}

// The argument as a number: numbers and numeric strings; 0 otherwise.
double ArgNumber(lua_State* L, int nIndex)
{
    int bIsNum = 0;
    lua_Number d = lua_tonumberx(L, nIndex, &bIsNum);
    if (!bIsNum || std::isnan(d))
        return 0.0;
    return d;
}

// Truncated toward zero, held within the 64-bit range.
int64_t TruncateTo64(double d)
{
    d = std::trunc(d);
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

const luaL_Reg LuaAuxLibCFunctionTable[] = {
    {"KeyPress", SYS_KeyPress},
    {"KeyGroup", SYS_KeyGroup},
    {"KeyDown", SYS_KeyDown},
    {"KeyUp", SYS_KeyUp},
    {"LeftClick", SYS_LeftClick},
    {"LeftDoubleClick", SYS_LeftDoubleClick},
    {"LeftDown", SYS_LeftDown},
    {"LeftUp", SYS_LeftUp},
    {"RightClick", SYS_RightClick},
    {"RightDown", SYS_RightDown},
    {"RightUp", SYS_RightUp},
    {"MiddleClick", SYS_MiddleClick},
    {"MoveTo", SYS_MoveTo},
    {"MoveR", SYS_MoveR},
    {"Sleep", SYS_Sleep},
    {"SayString", SYS_SayString},
    {"TracePrint", SYS_TracePrint},
    {"MessageBox", SYS_MessageBox},
    {nullptr, nullptr},
};

} // namespace

void RegLuaAuxLibCFuns(lua_State* L)
{
    lua_newtable(L);
    luaL_setfuncs(L, LuaAuxLibCFunctionTable, 0);
    lua_setglobal(L, "LuaAuxLib");
}

void ClearLuaAuxLib(lua_State* /*L*/)
{
}

const char* Lua_ConvertToString(lua_State* L, int nIndex)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL:
        return "null";
    case LUA_TBOOLEAN:
        return lua_toboolean(L, nIndex) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING:
        return lua_tostring(L, nIndex);
    default:
        return "unknown";
    }
}

unsigned int LuaAuxLibCount(lua_State* L, int nIndex)
{
    // Out of range either way counts as 0: no command repeats billions of
    // times on a stray value.
    int64_t n = TruncateTo64(ArgNumber(L, nIndex));
    if (n < 0 || n > static_cast<int64_t>(UINT32_MAX))
        return 0;
    return static_cast<unsigned int>(n);
}

int LuaAuxLibCoordinate(lua_State* L, int nIndex)
{
    uint64_t n = static_cast<uint64_t>(TruncateTo64(ArgNumber(L, nIndex)));
    return static_cast<int32_t>(static_cast<uint32_t>(n & 0xFFFFFFFFu));
}

unsigned int LuaAuxLibMilliseconds(lua_State* L, int nIndex)
{
    if (lua_isnoneornil(L, nIndex))
        return 0;
    double d = std::trunc(ArgNumber(L, nIndex));
    if (d <= 0.0)
        return 0;
    if (d >= MAX_SLEEP_MS)
        return MAX_SLEEP_MS;
    return static_cast<unsigned int>(d);
}

void InternalEmulateKey(unsigned short nAction, lua_State* L)
{
    std::string strName = Lua_ConvertToString(L, 1);
    unsigned short nKeyCode = String2KeyCode(strName);
    unsigned int nCount = LuaAuxLibCount(L, 2);
    RVLOG_DEBUG("%s[%u]", strName.c_str(), nKeyCode);
    CEmulate* pEmulate = Emulator();
    VelmarLua::CExecutor* pRun = VelmarLua::CExecutor::RunnerOf(L);
    for (unsigned int i = 0; i < nCount && GoOn(pRun); ++i)
        pEmulate->EmulateKey(nAction, nKeyCode);
}

void InternalEmulateMouseClick(unsigned short nAction, lua_State* L)
{
    unsigned int nCount = LuaAuxLibCount(L, 1);
    CEmulate* pEmulate = Emulator();
    VelmarLua::CExecutor* pRun = VelmarLua::CExecutor::RunnerOf(L);
    for (unsigned int i = 0; i < nCount && GoOn(pRun); ++i)
        pEmulate->EmulateMouseClick(nAction);
}

int SYS_KeyPress(lua_State* L)
{
    InternalEmulateKey(EMULATE_ACTION_KEY_PRESS, L);
    return 0;
}

int SYS_KeyDown(lua_State* L)
{
    InternalEmulateKey(EMULATE_ACTION_KEY_DOWN, L);
    return 0;
}

int SYS_KeyUp(lua_State* L)
{
    InternalEmulateKey(EMULATE_ACTION_KEY_UP, L);
    return 0;
}

int SYS_KeyGroup(lua_State* L)
{
    std::string strText = Lua_ConvertToString(L, 1);
    std::vector<unsigned short> codes;
    size_t nStart = 0;
    for (;;)
    {
        size_t nPlus = strText.find('+', nStart);
        codes.push_back(String2KeyCode(strText.substr(nStart, nPlus == std::string::npos ? std::string::npos : nPlus - nStart)));
        if (nPlus == std::string::npos)
            break;
        nStart = nPlus + 1;
    }
    // A stop leaves the keys that are down to the run's release.
    CEmulate* pEmulate = Emulator();
    for (unsigned short nCode : codes)
    {
        if (Stopped())
            return 0;
        pEmulate->EmulateKey(EMULATE_ACTION_KEY_DOWN, nCode);
        RVLOG_DEBUG("CMD_KEY_DOWN %X", nCode);
        if (!WaitUnlessStopped(L, PAUSE))
            return 0;
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    {
        pEmulate->EmulateKey(EMULATE_ACTION_KEY_UP, *it);
        RVLOG_DEBUG("CMD_KEY_UP %X", *it);
        if (!WaitUnlessStopped(L, PAUSE))
            return 0;
    }
    return 0;
}

int SYS_LeftClick(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_LEFT_CLICK, L);
    return 0;
}

int SYS_LeftDoubleClick(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_LEFT_DOUBLE_CLICK, L);
    return 0;
}

int SYS_LeftDown(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_LEFT_DOWN, L);
    return 0;
}

int SYS_LeftUp(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_LEFT_UP, L);
    return 0;
}

int SYS_RightClick(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_RIGHT_CLICK, L);
    return 0;
}

int SYS_RightDown(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_RIGHT_DOWN, L);
    return 0;
}

int SYS_RightUp(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_RIGHT_UP, L);
    return 0;
}

int SYS_MiddleClick(lua_State* L)
{
    InternalEmulateMouseClick(EMULATE_ACTION_MIDDLE_CLICK, L);
    return 0;
}

int SYS_MoveTo(lua_State* L)
{
    Emulator()->EmulateMouseMove(LuaAuxLibCoordinate(L, 1), LuaAuxLibCoordinate(L, 2));
    return 0;
}

int SYS_MoveR(lua_State* L)
{
    Emulator()->EmulateMouseMoveRelative(LuaAuxLibCoordinate(L, 1), LuaAuxLibCoordinate(L, 2));
    return 0;
}

int SYS_Sleep(lua_State* L)
{
    unsigned int nMs = LuaAuxLibMilliseconds(L, 1);
    if (nMs != 0)
        WaitUnlessStopped(L, std::chrono::milliseconds(nMs), true);
    return 0;
}

int SYS_SayString(lua_State* L)
{
    Emulator()->EmulateInputString(Lua_ConvertToString(L, 1));
    WaitUnlessStopped(L, PAUSE);
    return 0;
}

void SplitTraceTag(const std::string& strTag, std::string& strOwner, unsigned int& nLine)
{
    std::string strText = strTag.substr(0, strTag.find(':'));
    size_t nUnderscore = strText.rfind('_');
    std::string strLine = nUnderscore == std::string::npos ? strText : strText.substr(nUnderscore + 1);
    strOwner = nUnderscore == std::string::npos ? strText : strText.substr(0, nUnderscore);
    errno = 0;
    long nValue = std::strtol(strLine.c_str(), nullptr, 10);
    if (nValue > INT32_MAX)
        nValue = INT32_MAX;
    if (nValue < INT32_MIN)
        nValue = INT32_MIN;
    nLine = static_cast<unsigned int>(static_cast<int>(nValue));
}

int SYS_TracePrint(lua_State* L)
{
    int n = lua_gettop(L);
    std::string strOwner;
    unsigned int nLine = 0;
    SplitTraceTag(Lua_ConvertToString(L, 1), strOwner, nLine);
    std::string strMessage;
    for (int i = 2; i <= n; ++i)
    {
        if (i > 2)
            strMessage += ' ';
        strMessage += Lua_ConvertToString(L, i);
    }
    strMessage += '\n';
    VelmarLua::CExecutorMgr::OnTracePrint(strOwner, nLine, strMessage);
    return 0;
}

int SYS_MessageBox(lua_State* L)
{
    // Text that is not UTF-8 shows a replacement character for each bad byte.
    std::string strMessage = Utf8Sanitize(Lua_ConvertToString(L, 1));
    CEmuBackend::Current().ShowAlert(ALERT_HEADER, strMessage);
    return 0;
}
