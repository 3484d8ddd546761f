// Standard-library output whose failures are not dropped: each call says
// whether it worked, and a failure is logged with the system's reason.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace VoveDer {

// printf to a stream; false on a failed write.
bool PrintTo(std::FILE* pFile, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
// All n bytes to a stream; false when fewer went out.
bool WriteTo(std::FILE* pFile, const void* pData, size_t nSize);
bool FlushStream(std::FILE* pFile);
// Closes a file opened on strPath; false when the close (and so possibly
// the last write) failed.
bool CloseFile(std::FILE* pFile, const std::string& strPath);
// snprintf into a buffer, cut to fit; false, with an empty buffer and the
// failure logged, when the text cannot be formatted.
bool FormatInto(char* pszBuffer, size_t nSize, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));

// Says a failed write once per process on standard error, with the reason
// errno gives; for streams that are the program's own output, where the log
// cannot go.
void ReportOutputFailure(const char* pszWhat, int nErrno);

}  // namespace VoveDer
