// Standard-error capture, error lines and their harvest into messages.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>

#include "CheckedIo.h"
#include "Compiler.h"
#include "CompilerMacro.h"
#include "Logger.h"
#include "LuaStringCompiler.h"
#include "Utf8.h"

namespace VelmarLua {

namespace {

bool IsFolder(const std::string& strPath)
{
    struct stat st;
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Requires a non-empty string, since back() is read unchecked; both callers pass only paths that
// IsFolder accepted. It appends "/" only when it is missing.
std::string WithSlash(std::string strFolder)
{
    if (strFolder.back() != '/')
        strFolder += "/";
    return strFolder;
}

// Folders for the capture files, in the order tried: the engine folder when
// it is one, then the temporary folder. An engine folder the process cannot
// write to (an installed engine, another user's build) must not silence
// every compile.
std::vector<std::string> CaptureFolders()
{
    std::vector<std::string> folders;
    std::string strEngine = EngineFolder();
    if (IsFolder(strEngine))
        folders.push_back(WithSlash(strEngine));
    // TMPDIR counts only when it names an existing folder; otherwise "/tmp/" is used. It is added
    // only when it differs from the engine folder, so one folder is never tried twice: an engine
    // folder of "/tmp" gives the list { "/tmp/" }.
    const char* pTmp = getenv("TMPDIR");
    std::string strTmp = pTmp != nullptr && IsFolder(pTmp) ? WithSlash(pTmp) : std::string("/tmp/");
    if (folders.empty() || folders[0] != strTmp)
        folders.push_back(strTmp);
    return folders;
}

} // namespace

CCompiler::COutputErrMgr::~COutputErrMgr()
{
    CloseErrFile();
}

FILE* CCompiler::COutputErrMgr::OpenErrFile()
{
    // A call on an open capture points descriptor 2 back at this capture's file and moves to its
    // end, so new lines follow the ones already caught. Text still buffered for the previous
    // target is flushed there first.
    if (m_pStream != nullptr)
    {
        // Back from a nested capture: write after what this file holds.
        VoveDer::FlushStream(stderr);
        if (dup2(m_nCaptureFd, STDERR_FILENO) < 0)
            return nullptr;
        if (lseek(m_nCaptureFd, 0, SEEK_END) < 0)
            RVLOG_ERROR("compile messages: cannot seek their file: %s", std::strerror(errno));
        clearerr(stderr);
        return m_pStream;
    }

    // mkostemp rewrites the six X's of the buffer in place, so the template is copied into
    // writable, NUL-ended memory. Folders are tried in order until one accepts, and O_CLOEXEC
    // keeps the file from child processes.
    std::vector<char> path;
    int fd = -1;
    for (const std::string& strFolder : CaptureFolders())
    {
        std::string strTemplate = strFolder + m_strPrefix + "XXXXXX";
        path.assign(strTemplate.begin(), strTemplate.end());
        path.push_back('\0');
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0)
            break;
    }
    if (fd < 0)
    {
        // errno here is the failure of the last folder tried.
        RVLOG_ERROR("compile messages: cannot make a file for them: %s", std::strerror(errno));
        return nullptr;
    }
    // Keep the capture's own descriptor clear of 0 to 2.
    if (fd <= STDERR_FILENO)
    {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
        if (fd < 0)
        {
            unlink(path.data());
            return nullptr;
        }
    }

    // Held while the capture lives, so that a later engine can tell the
    // capture of a killed one from a live one.
    struct flock held = {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &held) != 0)
        RVLOG_WARN("compile messages: cannot lock their file: %s", std::strerror(errno));

    // The flush sends buffered text to the old target. The copy of descriptor 2 is kept above 2
    // and closed on exec. EBADF means standard error was closed: saved stays -1, and CloseErrFile
    // then closes 2 instead of restoring it.
    VoveDer::FlushStream(stderr);
    int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved < 0 && errno != EBADF)
    {
        close(fd);
        unlink(path.data());
        return nullptr;
    }
    // From here on, anything written to descriptor 2, by this process or by any library in it,
    // lands in the capture file.
    if (dup2(fd, STDERR_FILENO) < 0)
    {
        if (saved >= 0)
            close(saved);
        close(fd);
        unlink(path.data());
        return nullptr;
    }
    clearerr(stderr);
    m_nSavedFd = saved;
    m_nCaptureFd = fd;
    m_strPath = path.data();
    m_pStream = stderr;
    return m_pStream;
}

void CCompiler::COutputErrMgr::CloseErrFile()
{
    if (m_pStream != nullptr)
    {
        VoveDer::FlushStream(stderr);
        if (m_nSavedFd >= 0)
        {
            // Restoring the saved copy ends the capture; if that fails, the copy is still closed
            // and only a log line tells.
            if (dup2(m_nSavedFd, STDERR_FILENO) < 0)
                RVLOG_ERROR("compile messages: cannot give standard error back: %s", std::strerror(errno));
            close(m_nSavedFd);
        }
        else
        {
            // Standard error was closed when the capture began.
            close(STDERR_FILENO);
        }
        // With descriptor 2 no longer pointing at the file, this is its last descriptor here, so
        // the lock held on it goes with it.
        close(m_nCaptureFd);
        clearerr(stderr);
        m_nSavedFd = -1;
        m_nCaptureFd = -1;
        m_pStream = nullptr;
    }
    // The path is cleared after unlinking, so a second close, such as the destructor's after an
    // explicit one, does nothing.
    if (!m_strPath.empty())
    {
        if (unlink(m_strPath.c_str()) != 0)
            RVLOG_ERROR("compile messages: cannot remove %s: %s", m_strPath.c_str(), std::strerror(errno));
        m_strPath.clear();
    }
}

bool CCompiler::COutputErrMgr::HasOutput()
{
    if (m_pStream == nullptr)
        return false;
    VoveDer::FlushStream(stderr);
    struct stat st;
    // A failing fstat counts as no output.
    if (fstat(m_nCaptureFd, &st) != 0)
        return false;
    return st.st_size > 0;
}

std::vector<std::string> CCompiler::COutputErrMgr::ReadLines()
{
    std::vector<std::string> lines;
    if (m_pStream == nullptr)
        return lines;
    VoveDer::FlushStream(stderr);
    // The file is opened again by path, so the offset of descriptor 2 is left alone. A line longer
    // than 4095 bytes keeps its first 4095 and drops the rest up to the next LF. A '\r' stays in
    // the text, and a last line without LF is still returned.
    FILE* pFile = fopen(m_strPath.c_str(), "rb");
    if (pFile == nullptr)
        return lines;
    std::string strLine;
    int c;
    bool bPending = false;
    while ((c = fgetc(pFile)) != EOF)
    {
        bPending = true;
        if (c == '\n')
        {
            lines.push_back(strLine);
            strLine.clear();
            bPending = false;
        }
        else if (strLine.size() < 4095)
        {
            strLine.push_back(static_cast<char>(c));
        }
    }
    if (bPending)
        lines.push_back(strLine);
    VoveDer::CloseFile(pFile, m_strPath);
    return lines;
}

void CCompiler::ReportCompileError(uint32_t nLine, COMPILE_ERROR eCode, uint64_t nFirst, uint64_t nSecond)
{
    // The line reads "Error 8:code:line:first:second: ". Eight is RT_COMPILER, which
    // FormatErrorLine reads as a semantic error. No word follows the last colon, so the scan finds
    // five fields.
    VoveDer::PrintTo(stderr, "Error 8:%u:%u:%" PRIu64 ":%" PRIu64 ": \n", static_cast<unsigned>(eCode), nLine,
                     nFirst, nSecond);
    VoveDer::FlushStream(stderr);
}

void CCompiler::ReportCompileError(uint32_t nLine, COMPILE_ERROR eCode, const std::string& strText,
                                   uint64_t nSecond)
{
    // The carried number is the text's index. Texts pile up for the life of the compiler and are
    // never removed here.
    m_vecReportTexts.push_back(strText);
    ReportCompileError(nLine, eCode, static_cast<uint64_t>(m_vecReportTexts.size() - 1), nSecond);
}

void CCompiler::ReportCompileWarning(uint32_t nLine, const char* pText)
{
    SCompileError warning;
    warning.m_nLineNum = nLine;
    warning.m_nCharsInLine = 0;
    // Warnings skip the capture file and go straight into the list, behind the recognizer text
    // kept at index EK_WARNING.
    warning.m_strErrorMessage = std::string(LuaString::Compiler::RecognizerType[EK_WARNING]) + (pText ? pText : "");
    warning.m_strFileMacro = CURRENT_ERROR_MESSAGE_OWNER_NAME;
    warning.m_nErrorKind = EK_WARNING;
    m_listCompileWarning.push_back(warning);
}

// Reads one error line into a record. False for a line that is no complete
// error line, or that names a text this compiler does not hold.
bool CCompiler::FormatErrorLine(const std::string& strLine, SCompileError& error)
{
    // Built once per process. Where a token name occurs twice in the table, emplace keeps its
    // first description.
    static std::map<std::string, std::string> s_mapKeyWords = [] {
        std::map<std::string, std::string> map;
        for (const auto& pair : LuaString::Compiler::KeyWordsDescriptionMap)
            map.emplace(pair.m_pTokenName, pair.m_pDescription);
        return map;
    }();

    if (strLine.compare(0, 6, "Error ") != 0)
        return false;
    int r = 0, n = 0, l = 0;
    long a = 0, b = 0;
    char szWord[1024] = {0};
    // The fields are the recognizer, the error code, the script line, a first and a second number,
    // and an optional word; a line without its five numbers is refused.
    int nFields = sscanf(strLine.c_str(), "Error %d:%d:%d:%ld:%ld:%1023s", &r, &n, &l, &a, &b, szWord);
    if (nFields < 5)
        return false;
    if (r != RT_LEXER && r != RT_PARSER && r != RT_TREE_PARSER && r != RT_COMPILER)
        return false;
    // The kind is the base-2 log of the recognizer: 1, 2, 4 and 8 give kinds 0 to 3. The added 0.5
    // keeps rounding from falling short, since log(8.5)/log(2) is about 3.09 and truncates to 3.
    int nKind = static_cast<int>(std::log(r + 0.5) / std::log(2.0));

    std::string strWord = szWord;
    auto itWord = s_mapKeyWords.find(strWord);
    if (itWord != s_mapKeyWords.end())
        strWord = itWord->second;

    const char* pTemplate;
    if (nKind == EK_SEMANTIC)
    {
        // A code without a row of its own reads as an unknown error.
        size_t nRow = (n >= 1 && static_cast<size_t>(n) <= LuaString::Compiler::SemanticErrorCount) ? n - 1 : 0;
        pTemplate = LuaString::Compiler::SemanticError[nRow];
    }
    else
    {
        // A non-semantic code outside 1 to 10 reads as row 0.
        size_t nRow = (n >= 1 && n <= 10) ? n - 1 : 0;
        pTemplate = LuaString::Compiler::SyntaxError[nRow];
    }

    // The template takes the line, the first number, the second number and
    // the word in this order; a %s in the first number's place shows the
    // report text of that index.
    std::string strMessage;
    int nArg = 0;
    // Any conversion other than %d, %s or %% refuses the line. A fourth or later %d adds nothing.
    for (const char* p = pTemplate; *p != '\0'; ++p)
    {
        if (*p != '%')
        {
            strMessage.push_back(*p);
            continue;
        }
        ++p;
        if (*p == '%')
        {
            strMessage.push_back('%');
            continue;
        }
        if (*p != 'd' && *p != 's')
            return false;
        bool bText = (*p == 's');
        switch (nArg++)
        {
        case 0:
            strMessage += std::to_string(static_cast<int32_t>(l));
            break;
        case 1:
            // Only a semantic %s in the second place shows a report text. An index this compiler
            // does not hold refuses the line.
            if (bText && nKind == EK_SEMANTIC)
            {
                if (a < 0 || static_cast<uint64_t>(a) >= m_vecReportTexts.size())
                    return false;
                strMessage += m_vecReportTexts[static_cast<size_t>(a)];
            }
            else
            {
                strMessage += std::to_string(static_cast<int32_t>(a));
            }
            break;
        case 2:
            strMessage += std::to_string(static_cast<int32_t>(b));
            break;
        default:
            if (bText)
                strMessage += strWord;
            break;
        }
    }
    // The finished message is held to the same 4095 limit as a captured line.
    strMessage = Utf8CutAt(strMessage, 4095, EUtf8Malformed::DROP_RUN);

    error.m_nLineNum = static_cast<uint32_t>(l);
    error.m_nErrorKind = nKind;
    // Only the lexer, parser and tree-parser kinds carry a column in the first number; a semantic
    // line's first number is a code value or text index.
    error.m_nCharsInLine = nKind < EK_SEMANTIC ? static_cast<uint32_t>(a) : 0;
    error.m_strErrorMessage = std::string(LuaString::Compiler::RecognizerType[nKind]) + strMessage;
    return true;
}

void CCompiler::HarvestCompileErrors(const std::string& strOwner, const std::string& strMessagePrefix,
                                     std::list<SCompileError>& listTarget)
{
    // One record is reused. The owner is set once, and FormatErrorLine fills the other fields only
    // when it accepts a line, so refused lines are skipped without being pushed. Each accepted
    // message is also printed to standard output with its prefix.
    SCompileError error;
    error.m_strFileMacro = strOwner;
    for (const std::string& strLine : m_errMgr.ReadLines())
    {
        if (!FormatErrorLine(strLine, error))
            continue;
        error.m_strErrorMessage.insert(0, strMessagePrefix);
        VoveDer::PrintTo(stdout, "%s\n", error.m_strErrorMessage.c_str());
        listTarget.push_back(error);
    }
    VoveDer::FlushStream(stdout);
}

} // namespace VelmarLua
