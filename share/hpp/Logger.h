// The process-wide logger: one record per call on standard output, written
// whole, so records of several threads never mix.
#ifndef VOVEDER_LOGGER_H
#define VOVEDER_LOGGER_H

#include <atomic>

namespace VoveDer {

class CLogger
{
public:
    enum LOG_LEVEL
    {
        LOG_LEVEL_ERROR = 0,
        LOG_LEVEL_WARN = 1,
        LOG_LEVEL_INFO = 2,
        LOG_LEVEL_DEBUG = 3,
    };

    static const char* const LOG_LEVEL_TAG[4];

    static CLogger& GetInstance();

    // Any integer is accepted: below 0 silences, above 3 writes everything.
    void SetLogLevel(int nLevel) { m_nLogLevel.store(nLevel, std::memory_order_relaxed); }
    int GetLogLevel() const { return m_nLogLevel.load(std::memory_order_relaxed); }

    void Log(LOG_LEVEL eLevel, const char* pszFile, const char* pszFunction,
             unsigned int nLine, const char* pszFormat, ...)
        __attribute__((format(printf, 6, 7)));

    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

protected:
    // Reads LOG_LEVEL from the environment; 1 (WARN) when unset.
    CLogger();

private:
    std::atomic<int> m_nLogLevel;
};

}  // namespace VoveDer

// Call-site helper: passes this file, function and line.
#define RVLOG(level, ...)                                                      \
    ::VoveDer::CLogger::GetInstance().Log(::VoveDer::CLogger::level, __FILE__, \
                                          __FUNCTION__, __LINE__, __VA_ARGS__)
#define RVLOG_ERROR(...) RVLOG(LOG_LEVEL_ERROR, __VA_ARGS__)
#define RVLOG_WARN(...)  RVLOG(LOG_LEVEL_WARN, __VA_ARGS__)
#define RVLOG_INFO(...)  RVLOG(LOG_LEVEL_INFO, __VA_ARGS__)
#define RVLOG_DEBUG(...) RVLOG(LOG_LEVEL_DEBUG, __VA_ARGS__)

#endif
