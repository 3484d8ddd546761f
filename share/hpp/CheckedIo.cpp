/*
 * Wraps stdio calls so that each one reports success as a bool instead of dropping a failure.
 * Write failures go through Failed, which logs ordinary files with RVLOG_ERROR. For standard
 * output and standard error, Failed calls ReportOutputFailure instead, which writes straight to
 * descriptor 2 at most once per process. CloseFile and FormatInto log their own failures.
 */
#include "CheckedIo.h"

#include "Logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace VoveDer {

namespace {

const char* StreamName(std::FILE* pFile)
{
    if (pFile == stdout)
        return "standard output";
    if (pFile == stderr)
        return "standard error";
    return "a file";
}

// The standard streams are where the log goes, so their failures are said
// on the descriptor of standard error directly.
bool Failed(std::FILE* pFile, int nErrno)
{
    if (pFile == stdout || pFile == stderr)
        ReportOutputFailure(StreamName(pFile), nErrno);
    else
        RVLOG_ERROR("cannot write to %s: %s", StreamName(pFile), std::strerror(nErrno));
    // Always returns false, so "call succeeded || Failed(...)" yields the call's result and
    // reports only on failure.
    return false;
}

}  // namespace

bool PrintTo(std::FILE* pFile, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    int n = std::vfprintf(pFile, pszFormat, args);
    va_end(args);
    // errno is passed right after the failing call, before any logging can change it.
    return n >= 0 || Failed(pFile, errno);
}

bool WriteTo(std::FILE* pFile, const void* pData, size_t nSize)
{
    return std::fwrite(pData, 1, nSize, pFile) == nSize || Failed(pFile, errno);
}

bool FlushStream(std::FILE* pFile)
{
    return std::fflush(pFile) == 0 || Failed(pFile, errno);
}

bool CloseFile(std::FILE* pFile, const std::string& strPath)
{
    if (std::fclose(pFile) == 0)
        return true;
    RVLOG_ERROR("cannot close %s: %s", strPath.c_str(), std::strerror(errno));
    return false;
}

bool FormatInto(char* pszBuffer, size_t nSize, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    int n = std::vsnprintf(pszBuffer, nSize, pszFormat, args);
    va_end(args);
    if (n >= 0)
        return true;
    // errno is saved before the logging call, which may overwrite it.
    const int nErrno = errno;
    if (nSize > 0)
        pszBuffer[0] = '\0';
    RVLOG_ERROR("cannot format \"%s\": %s", pszFormat, std::strerror(nErrno));
    return false;
}

void ReportOutputFailure(const char* pszWhat, int nErrno)
{
    static std::atomic<bool> s_bReported{false};
    // exchange returns the old value, so only the first caller across all threads goes on.
    if (s_bReported.exchange(true))
        return;
    char szLine[256];
    int n = std::snprintf(szLine, sizeof(szLine), "cannot write to %s: %s\n", pszWhat, std::strerror(nErrno));
    // snprintf returns the length it wanted, so a message of 256 or more characters is written as
    // the 255 stored, without its line feed.
    if (n <= 0)
        return;
    // Nowhere is left to report a failure of this one.
    const ssize_t nWritten = ::write(STDERR_FILENO, szLine, std::min(static_cast<size_t>(n), sizeof(szLine) - 1));
    (void)nWritten;
}

}  // namespace VoveDer
