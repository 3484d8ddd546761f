#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CaseInsensitiveCompare.h"
#include "ImportPath.h"

struct lua_State;
struct SyntaxTreeContext;

namespace VelmarLua {

class CMacroText;
class CMacroCode;
struct SLuaLoadMessage;

// Owner name of everything a script compile reports, and of "__FILE__" in a script.
extern const char* const CURRENT_ERROR_MESSAGE_OWNER_NAME;
// Lua local that holds a Function's result.
extern const char* const RETURN_VALUE_VAR_NAME;
// Scratch Lua name of Select values, loop control variables and array set-up.
extern const char* const TEMP_VAR_NAME;

// Turns one script of the macro language into scrambled Lua bytecode, or into
// lists of errors and warnings. One object serves one compile.
class CCompiler
{
public:
    enum COMPILE_RESULT
    {
        CR_SUCCESS = 0,
        CR_ERROR_FILE_FAILED = 1,
        CR_NO_SYNTAX_TREE = 2,
        CR_COMPILE_ERRORS = 3,
        CR_NO_LUA_STATE = 4,
        CR_CACHE_WRITE_FAILED = 5,
        CR_LUA_LOAD_FAILED = 6,
        CR_DUMP_FAILED = 7,
    };

    enum SYMBOL_TYPE
    {
        ST_NONE = 0,
        ST_VARIABLE = 1,
        ST_PARAMETER = 2,
        ST_ARRAY = 3,
        ST_FUNCTION = 4,
        ST_BUILDIN_FUNCTION = 5,
        ST_PLUGIN = 6,
        ST_BUILDIN_NAMESPACE = 7,
        ST_CMD_LIB = 8,
    };

    enum COMPILE_ERROR
    {
        CE_UNKNOWN = 1,
        CE_UNSUPPORTED_STATEMENT = 2,
        CE_DUPLICATE_NAME = 3,
        CE_UNDEFINED_NAME = 4,
        CE_PARAM_COUNT_MISMATCH = 5,
        CE_WRONG_SCOPE = 6,
        CE_CANNOT_EVALUATE = 7,
        CE_FILE_NOT_FOUND = 8,
        CE_NEED_PARENTHESES = 9,
        CE_NEED_FUNCTION_NAME = 10,
        CE_PLUGIN_CALL_ERROR = 11,
        CE_PLUGIN_FUNCTION_NOT_FOUND = 12,
        CE_EXTERNAL_ERROR = 13,
        CE_CMD_LIB_CALL_ERROR = 14,
        CE_CMD_LIB_FUNCTION_NOT_FOUND = 15,
        CE_CMD_LIB_REFERENCE_FAILED = 16,
        CE_CMD_LIB_LOAD_FAILED = 17,
        CE_DLL_PLUGIN_LOAD_FAILED = 18,
        CE_CMD_LIB_CIRCULAR_IMPORT = 19,
        CE_SCRIPT_TOO_LARGE = 20,
        CE_SCRIPT_TEXT_TOO_LARGE = 21,
        CE_SCRIPT_TOO_COMPLEX = 22,
    };

    enum RECOGNIZER_TYPE
    {
        RT_LEXER = 1,
        RT_PARSER = 2,
        RT_TREE_PARSER = 4,
        RT_COMPILER = 8,
    };

    enum ERROR_KIND
    {
        EK_LEXICAL = 0,
        EK_SYNTAX = 1,
        EK_TREE_SYNTAX = 2,
        EK_SEMANTIC = 3,
        EK_WARNING = 4,
        EK_NONE = 5,
    };

    struct SCompileError
    {
        uint32_t m_nLineNum = 0;
        uint32_t m_nCharsInLine = 0;
        std::string m_strErrorMessage;
        std::string m_strFileMacro;
        int m_nErrorKind = EK_NONE;
    };

    // One generated Lua line.
    struct SStatement
    {
        uint32_t m_nLineNum = 0;
        int m_nInsideRoutine = 0;
        std::string m_strText;
    };

    // One compiled command library as the importing script's output carries it.
    struct SCmdLibCompiledInfo
    {
        std::string m_strLuaCode;
        std::string m_strName;
        std::vector<uint32_t> m_vecLineNumTable;
        std::list<std::pair<std::string, std::string>> m_listVarNamePairs;
        // The library's file: two files of one NAME cannot both join a compile.
        SImportFile m_file;

        void Init()
        {
            m_strLuaCode.clear();
            m_strName.clear();
            m_vecLineNumTable.clear();
            m_listVarNamePairs.clear();
            m_file = SImportFile();
        }
    };
    typedef std::map<std::string, SCmdLibCompiledInfo, CaseInsensitiveCompare> CmdLibCompiledInfoMap;

    // One built-in command.
    struct SBuildInFun
    {
        const char* m_pFunName;
        const char* m_pTranslateTemplate;
        uint32_t m_nParamNum;
        uint32_t m_nOptionalParamNum;
        const char* m_pParamType;
    };

    // Captures the process's standard error into a file of its own for the
    // length of one compile. A capture opened while another is open gives
    // the outer one back when it ends.
    class COutputErrMgr
    {
    public:
        COutputErrMgr() = default;
        ~COutputErrMgr();
        COutputErrMgr(const COutputErrMgr&) = delete;
        COutputErrMgr& operator=(const COutputErrMgr&) = delete;

        void SetBaseInfo(const std::string& strPrefix) { m_strPrefix = strPrefix; }
        // Begins the capture, or resumes it after a nested one; null on failure.
        FILE* OpenErrFile();
        void CloseErrFile();

        bool IsOpen() const { return m_pStream != nullptr; }
        // True when anything was written into the capture file.
        bool HasOutput();
        // Reads the capture file from its start, one text per line.
        std::vector<std::string> ReadLines();
        const std::string& GetPath() const { return m_strPath; }

    private:
        int m_nSavedFd = -1;
        FILE* m_pStream = nullptr;
        std::string m_strPrefix;
        std::string m_strPath;
        int m_nCaptureFd = -1;
    };

    // Every compile in the process holds this lock for its whole length;
    // a nested library compile on the same thread takes it again.
    static std::recursive_mutex& GetCompileMutex();

public:
    CCompiler();
    ~CCompiler();
    CCompiler(const CCompiler&) = delete;
    CCompiler& operator=(const CCompiler&) = delete;

    void SetMacroText(std::shared_ptr<CMacroText> pMacroText) { m_pMacroText = pMacroText; }
    void SetDebugMode(int nDebugMode) { m_nDebugMode = nDebugMode; }
    int Compile(uint64_t nCodeKey);
    std::shared_ptr<CMacroCode> GetMacroCode() const { return m_pOutput; }
    std::list<SCompileError>& GetListCompileError() { return m_listCompileError; }
    std::list<SCompileError>& GetListCompileWarning() { return m_listCompileWarning; }

    // The generated lines of the last compile, in statement-list order.
    const std::list<SStatement>& GetStatementList() const { return m_listStatement; }
    // Assembles the chunk text from the statement list: plug-in section,
    // routines, main. lineTable gets the script line of every Lua line.
    void BuildLuaText(std::string& strText, std::vector<uint32_t>& vecLineTable);

    static const char* GetCompilerBuildDateTime() { return m_pCompilerBuildDateTime; }
    static int StreamDumpWriter(lua_State* L, const void* p, size_t sz, void* ud);

    static const SBuildInFun* GetBuildInFun(std::string strName);
    static const SBuildInFun m_buildInFunTable[];
    static const uint32_t m_nBulidInFunTableSize = 18;
    static const char* const m_pBuildInNameSpaceTable[];
    static const uint32_t m_nBulidInNameSpaceTableSize = 8;

    // Seconds spent in the stages of the last compile: front end, the two
    // passes with the harvest, and the Lua check, dump and scrambling.
    struct SStageTimes
    {
        double m_dFrontEnd = 0;
        double m_dPasses = 0;
        double m_dLuaCode = 0;
    };
    const SStageTimes& GetStageTimes() const { return m_stageTimes; }

    // Memory a compile may take for its front end (the compact tree and the
    // statement being parsed), in bytes; a script that needs more is refused
    // with one error line (CE_SCRIPT_TOO_LARGE, error code 1661). Typical
    // scripts need about 100 bytes per byte of text, so texts above
    // MaxScriptBytes() are refused before they are parsed
    // (CE_SCRIPT_TEXT_TOO_LARGE, error code 1660).
    static const size_t COMPILE_MEMORY_BOUND = 1024u * 1024 * 1024;
    static const size_t MAX_SCRIPT_BYTES = COMPILE_MEMORY_BOUND / 128;
    // A compiler gives freed memory back to the system when it goes only
    // after a compile that held more than this.
    static const size_t TRIM_AFTER_BYTES = 16u * 1024 * 1024;
    // The bound in force; COMPILE_MEMORY_BOUND unless changed.
    static size_t m_nMemoryBound;
    // The longest script text taken under the bound in force, one final line
    // end (LF, CRLF or CR) included or not.
    static size_t MaxScriptBytes();

    // The compiler's own texts that error lines name, by index.
    const std::vector<std::string>& GetReportTexts() const { return m_vecReportTexts; }

protected:
    // Virtual operations, in slot order.
    virtual int IsNeedGenerateCodeBlock();
    virtual void ReplaceFileSymbol(std::string& strText);
    virtual void GenerateGlobalDimStatement(void* pNode, std::string& strName);
    virtual std::string GetStdFunNameInLua(std::string strName);

    // Chunk output.
    int GenerateLuaCode(uint64_t nCodeKey);
    void AddLuaLoadError(const std::string& strMessage, const std::vector<uint32_t>& vecLineTable);
    // Writes the error line that refuses a script the front end must not
    // parse (a text above MaxScriptBytes(), or one with a NUL byte):
    // CR_SUCCESS when the script may be parsed, else the compile's result.
    int RefuseScript(const std::string& strScript);
    // The lexer's error line for the first NUL byte of a text, at its line
    // and column: CR_SUCCESS when there is none, else the compile's result.
    int RefuseNul(const std::string& strText);
    // Parses a script or library text into the syntax-tree context member
    // within the memory bound; a text that needs more gets the error line
    // of CE_SCRIPT_TOO_LARGE and true is returned.
    bool ParseWithinBound(const std::string& strText);
    // The message of a loader failure, without the owner's prefix.
    static std::string LuaLoadErrorText(const SLuaLoadMessage& msg);
    // The message of a loader limit that names no line, kind prefix included.
    static std::string LuaLimitErrorText(const std::string& strReason);
    // The loader's nesting limit and the error code that goes with it.
    static const int LUA_NESTING_LIMIT = 200;
    static const int LUA_NESTING_ERROR_CODE = 1651;
    static const int LUA_LIMIT_ERROR_CODE = 1662;

    // Diagnostics.
    void ReportCompileError(uint32_t nLine, COMPILE_ERROR eCode, uint64_t nFirst, uint64_t nSecond);
    // A report whose message shows a text: the text is kept in the list of
    // report texts and the error line carries its index.
    void ReportCompileError(uint32_t nLine, COMPILE_ERROR eCode, const std::string& strText, uint64_t nSecond);
    void ReportCompileWarning(uint32_t nLine, const char* pText);
    // Turns every captured error line into a record of listTarget; the
    // owner goes into the file field, the prefix in front of each message.
    void HarvestCompileErrors(const std::string& strOwner, const std::string& strMessagePrefix,
                              std::list<SCompileError>& listTarget);
    bool FormatErrorLine(const std::string& strLine, SCompileError& error);

    // Symbol tables and Lua names.
    int GenerateSymbolList(void* pRoot);
    int SearchForSymbolList(void* pNode);
    std::string InsertSymbolList(void* pNode, std::string strName, std::string strPrefix, SYMBOL_TYPE eType, int nValue);
    SYMBOL_TYPE GetSymbolType(const std::string& strKey);
    std::string GetLocalID(const std::string& strName);
    std::string GenerateStdName(const std::string& strName);
    std::string GenerateID(void* pNode);
    std::string GetTreeNodeString(void* pNode);

    // Built-in commands.
    int CheckParamType(uint32_t nLine, uint32_t nArgKind, uint32_t nPos, const char* pParamType);

    // Statements.
    int GenerateCodeBlock(void* pNode, int nUnused);
    std::string GenerateSubCodeBlock(void* pNode, uint32_t nKind, uint32_t nFirst, uint32_t nEnd);
    void GenerateExitStatement(void* pNode, uint32_t nType);
    void GenerateSubOrFunction(void* pNode);
    void InsertStatement(std::string strText, uint32_t nLine);
    int GetAutoIncreasedUniqueId();
    void GenerateIfStatement(void* pNode);
    void GenerateWhileStatement(void* pNode, uint32_t nKind);
    void GenerateDoLoopStatement(void* pNode);
    void GenerateSelectStatement(void* pNode);
    void GenerateForStatement(void* pNode);
    void GenerateForInStatement(void* pNode);
    std::string ResolveLoopVariable(void* pLoopNode, const std::string& strName, std::string& strDeclaredKey);
    void GenerateDimStatement(void* pNode);
    int IsArray(void* pItem, uint32_t& nDims);
    void GenereateAssignmentStatement(void* pNode);
    std::string GenerateTableDefinition(void* pNode);

    // Expressions and references.
    std::string GenerateExpressionBlock(void* pNode);
    std::string GenerateOperatorExpression(void* pNode, uint32_t nType, uint32_t nCount);
    std::string OperatorText(void* pNode, uint32_t nType);
    // asAssignTarget: 1 for an assignment target. bAsCall: the reference is
    // the callee of a Call statement, which calls it even without parentheses.
    std::string GenerateReferenceBlock(void* pNode, int asAssignTarget, bool bAsCall = false);
    bool ResolveMemberReference(void* pNode, uint32_t nLine, std::string& strKey, SYMBOL_TYPE& eKind,
                                std::string& strName, uint32_t& nRange, std::string& strResult);
    std::string GenerateCallReference(SYMBOL_TYPE eKind, const std::string& strKey, const std::string& strName,
                                      uint32_t nRange, void* pArgs, bool bEmptyCall, uint32_t nLine);
    std::string GenerateIndexedReference(const std::string& strName, void* pCurrent);
    std::string ExpandBuildInTemplate(const SBuildInFun* pRow, void* pArgList, uint32_t nLine);

    // Imports, plug-ins and command libraries.
    struct SImportState;
    struct SImportStateDeleter
    {
        void operator()(SImportState* p) const;
    };
    void InitImportState();
    void ResetImportState();
    void AddDefaultPlugins();
    void ProcessImport(void* pNode);
    void ProcessLuaFileImport(std::string strFile, unsigned int nLine, int nReport);
    void ProcessDllFileImport(std::string strFile, unsigned int nLine, int nReport);
    void ProcessCmdLibFileImport(std::string strFile, unsigned int nLine);
    void ProcessPluginImport(const std::string& strFile, uint32_t nLine, int nReport, bool bLua);
    // Runs after the translation pass, before the harvest: reads the text of
    // every plug-in the chunk will carry, so that a problem is still reported.
    void ReadUsedPluginTexts();
    std::string GenerateUsedPluginLuaCode();
    // Member form Plugin.Command: on success the Lua text and the accepted
    // argument range (required low 16 bits, optional high 16 bits).
    bool ResolvePluginCommand(const std::string& strKey, void* pMemberNode, uint32_t nLine,
                              std::string& strText, uint32_t& nRange);
    // Member form Library.Function, alike.
    bool ResolveCmdLibFunction(const std::string& strKey, void* pMemberNode, uint32_t nLine,
                               std::string& strText, uint32_t& nRange);

protected:
    int m_nDebugMode;
    int m_nUniqueId;
    SyntaxTreeContext* m_pSyntaxTreeContext;
    std::string m_strScopePrefix;
    std::unique_ptr<SImportState, SImportStateDeleter> m_pImportState;
    COutputErrMgr m_errMgr;
    std::list<SCompileError> m_listCompileError;
    std::list<SCompileError> m_listCompileWarning;
    CmdLibCompiledInfoMap* m_pMapCmdLibCompiledInfo;
    std::vector<std::string> m_vecReportTexts;
    std::list<SStatement> m_listStatement;
    std::list<std::pair<uint32_t, std::string>> m_listLoopStack;
    std::map<std::string, std::string> m_mapStdName;
    std::map<std::string, std::pair<SYMBOL_TYPE, uint32_t>> m_mapSymbol;
    std::map<std::string, void*, CaseInsensitiveCompare> m_mapLabel;
    std::shared_ptr<CMacroText> m_pMacroText;
    std::shared_ptr<CMacroCode> m_pOutput;
    std::set<std::string, CaseInsensitiveCompare> m_setDeclaredVariables;
    std::set<std::string, CaseInsensitiveCompare> m_setDeclaredRoutines;
    // Locals of the routine under translation, declared once at its start.
    std::list<SStatement>::iterator m_itRoutineHeader;
    std::set<std::string> m_setHoistedLocals;
    // Nesting of the expression under translation; far beyond what Lua
    // itself accepts, a deeper one is refused instead of exhausting the stack.
    uint32_t m_nExpressionDepth = 0;
    // A script compiler gives freed memory back to the system when it goes,
    // after a large compile; a library compiler, which lives inside a
    // compile, leaves that to it.
    bool m_bTrimWhenDestroyed = true;
    // The most the last compile held, near enough, its libraries' included.
    size_t m_nHeldBytes = 0;
    static size_t s_nLargestHeld;     // of the compile under way
    static size_t s_nResidentAtStart; // the resident size when it began
    static void NoteHeldBytes(size_t nBytes);
    // Notes how far the resident size has grown since the compile began.
    static void NoteResidentGrowth();
    static const uint32_t m_nMaxExpressionDepth = 1000;
    bool m_bDepthReported = false;
    SStageTimes m_stageTimes;

    static const char* m_pCompilerBuildDateTime;
    // Libraries whose compile is under way in the process (circular imports).
    static std::map<std::string, bool, CaseInsensitiveCompare> m_mapCurCompilingCmdLibs;
};

} // namespace VelmarLua
