#include "Logger.h"

#include "FileHelper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace VoveDer {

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
    if (static_cast<int>(eLevel) > m_nLogLevel)
        return;

    char szTime[64] = {0};
    std::time_t tNow = std::time(nullptr);
    std::tm tmNow;
    if (localtime_r(&tNow, &tmNow) != nullptr)
        std::strftime(szTime, sizeof(szTime), "%T", &tmNow);

    const std::string strFile = CFileHelper::GetFileName(std::string(pszFile ? pszFile : ""));
    const unsigned nTag = static_cast<unsigned>(eLevel) & 3u;
    std::printf("[%s][%s] %s::%s(%04u)\n", szTime, LOG_LEVEL_TAG[nTag], strFile.c_str(),
                pszFunction ? pszFunction : "", nLine);

    va_list args;
    va_start(args, pszFormat);
    std::vprintf(pszFormat ? pszFormat : "", args);
    va_end(args);

    std::fputs("\n\n", stdout);
}

}  // namespace VoveDer
