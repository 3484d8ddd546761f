/*
 * Implements the logger. The constructor takes the level from the LOG_LEVEL environment variable,
 * and GetInstance hands out one function-local static. Log filters by level, then builds a header
 * line and the caller's printf-style message into one string. It writes that string to standard
 * output with a single fwrite, and the AppendFormat helpers do the formatting into a growing
 * std::string.
 */
#include "Logger.h"

#include "CheckedIo.h"
#include "FileHelper.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace VoveDer {

namespace {

// Formats into a 512-byte stack buffer first; when the result needs n bytes or more, it resizes
// the string by n + 1, formats again straight into its tail and then trims the terminator.
void AppendFormatV(std::string& strOut, const char* pszFormat, va_list args)
{
    char szBuffer[512];
    va_list copy;
    // vsnprintf consumes a va_list, so the first pass uses a copy and args stays usable for the
    // second.
    va_copy(copy, args);
    int n = std::vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, copy);
    va_end(copy);
    // A format error leaves strOut unchanged.
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof(szBuffer)) {
        strOut.append(szBuffer, static_cast<size_t>(n));
        return;
    }
    const size_t nOld = strOut.size();
    strOut.resize(nOld + static_cast<size_t>(n) + 1);
    n = std::vsnprintf(&strOut[nOld], static_cast<size_t>(n) + 1, pszFormat, args);
    strOut.resize(n < 0 ? nOld : nOld + static_cast<size_t>(n));
}

void AppendFormat(std::string& strOut, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

void AppendFormat(std::string& strOut, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    AppendFormatV(strOut, pszFormat, args);
    va_end(args);
}

}  // namespace

const char* const CLogger::LOG_LEVEL_TAG[4] = {"ERROR", "WARN", "INFO", "DEBUG"};

CLogger::CLogger()
    : m_nLogLevel(LOG_LEVEL_WARN)
{
    const char* pszEnv = std::getenv("LOG_LEVEL");
    if (pszEnv != nullptr)
        m_nLogLevel = std::atoi(pszEnv);
}

CLogger& CLogger::GetInstance()
{
    static CLogger s_logger;
    return s_logger;
}

void CLogger::Log(LOG_LEVEL eLevel, const char* pszFile, const char* pszFunction,
                  unsigned int nLine, const char* pszFormat, ...)
{
    // With the default level 1, only ERROR (0) and WARN (1) records pass.
    if (static_cast<int>(eLevel) > GetLogLevel())
        return;

    char szTime[64] = {0};
    std::time_t tNow = std::time(nullptr);
    std::tm tmNow;
    // If the time cannot be converted, the time field prints empty.
    if (localtime_r(&tNow, &tmNow) == nullptr || std::strftime(szTime, sizeof(szTime), "%T", &tmNow) == 0)
        szTime[0] = '\0';

    const std::string strFile = CFileHelper::GetFileName(std::string(pszFile ? pszFile : ""));
    // Masking keeps the tag index inside the four-entry table even for an out-of-range level.
    const unsigned nTag = static_cast<unsigned>(eLevel) & 3u;

    // The record is made in memory and written in one call.
    std::string strRecord;
    AppendFormat(strRecord, "[%s][%s] %s::%s(%04u)\n", szTime, LOG_LEVEL_TAG[nTag], strFile.c_str(),
                 pszFunction ? pszFunction : "", nLine);
    va_list args;
    va_start(args, pszFormat);
    AppendFormatV(strRecord, pszFormat ? pszFormat : "", args);
    va_end(args);
    strRecord += "\n\n";

    if (std::fwrite(strRecord.data(), 1, strRecord.size(), stdout) != strRecord.size())
        ReportOutputFailure("standard output", errno);
}

}  // namespace VoveDer
