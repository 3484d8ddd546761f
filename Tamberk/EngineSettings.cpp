/*
 * Parses and checks the engine's settings. The constructor fills in the built-in rows and
 * timeouts. Load passes the settings file's text to ApplyText, which strips comments, trims each
 * line and splits it at its first equals sign. Load then applies any matching environment
 * variables, so they win over the file. Apply is the single check for every name and value; a
 * refused value leaves the setting as it was, and its reason, prefixed with the file and line or
 * the variable name, joins the problem list.
 */
#include "EngineSettings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace RVServer {

namespace {

// Row n holds the defaults for code_keyN and extensionN, in row index order.
const SEncryptMacro DEFAULT_ROWS[CEngineSettings::ENCRYPT_ROW_COUNT] = {
    {0x5C2E7B14ull, "rve"},
    {0x5C2E7B15ull, "rvn"},
    {0x5C2E7B16ull, "tke"},
    {0x5C2E7B17ull, "sne"},
};

const unsigned int DEFAULT_NOTICE_ACK_TIMEOUT_MS = 5000;
const unsigned int DEFAULT_SHUTDOWN_WAIT_MS = 3000;
// One hour: 3600 × 1000 = 3600000 ms, the largest timeout Apply accepts.
const unsigned int MAX_TIMEOUT_MS = 3600u * 1000u;

// Strips spaces, tabs, CR and LF at both ends; all-blank text gives an empty string.
std::string Trim(const std::string& s)
{
    std::string::size_type b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    std::string::size_type e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Decimal or 0x-hexadecimal, the whole text, no sign.
bool ParseUnsigned(const std::string& strText, unsigned long long nMax, unsigned long long& nOut)
{
    // Signs are refused up front because strtoull would accept -1 and wrap it to the maximum
    // value.
    if (strText.empty() || strText[0] == '-' || strText[0] == '+')
        return false;
    // errno is cleared so that an ERANGE from this call is not confused with an earlier error.
    // Base 0 also reads a leading 0 as octal, so 010 gives 8. Trailing text such as 12ms fails the
    // end check.
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long n = std::strtoull(strText.c_str(), &pEnd, 0);
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0' || n > nMax)
        return false;
    nOut = n;
    return true;
}

// Letters, digits and "_" only: the extension can never change the folder.
bool IsPlainExtension(const std::string& strExt)
{
    // Length 1 to 16.
    if (strExt.empty() || strExt.size() > 16)
        return false;
    for (char c : strExt) {
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!bOk)
            return false;
    }
    return true;
}

}  // namespace

const char* const CEngineSettings::SETTINGS_FILE_NAME = "Tamberk.conf";

CEngineSettings::CEngineSettings()
    : m_nNoticeAckTimeoutMs(DEFAULT_NOTICE_ACK_TIMEOUT_MS)
    , m_nShutdownWaitMs(DEFAULT_SHUTDOWN_WAIT_MS)
{
    for (unsigned int i = 0; i < ENCRYPT_ROW_COUNT; ++i)
        m_rows[i] = DEFAULT_ROWS[i];
}

bool CEngineSettings::Apply(const std::string& strName, const std::string& strValue,
                            std::string& strReason)
{
    // Names are matched per row, so code_key2 sets row 2, while code_key4 matches no row and falls
    // through to unknown setting.
    for (unsigned int i = 0; i < ENCRYPT_ROW_COUNT; ++i) {
        std::string strIndex = std::to_string(i);
        if (strName == "code_key" + strIndex) {
            unsigned long long n = 0;
            // A code key may use the full 64-bit range.
            if (!ParseUnsigned(strValue, 0xFFFFFFFFFFFFFFFFull, n)) {
                strReason = "not an unsigned number";
                return false;
            }
            m_rows[i].m_nCodeKey = n;
            return true;
        }
        if (strName == "extension" + strIndex) {
            if (!IsPlainExtension(strValue)) {
                strReason = "an extension is 1 to 16 letters, digits or _";
                return false;
            }
            m_rows[i].m_strExtName = strValue;
            return true;
        }
    }
    unsigned int* pMs = nullptr;
    if (strName == "notice_ack_timeout_ms")
        pMs = &m_nNoticeAckTimeoutMs;
    else if (strName == "shutdown_wait_ms")
        pMs = &m_nShutdownWaitMs;
    if (!pMs) {
        strReason = "unknown setting";
        return false;
    }
    unsigned long long n = 0;
    // Zero is refused, so timeouts run from 1 to 3600000 ms.
    if (!ParseUnsigned(strValue, MAX_TIMEOUT_MS, n) || n == 0) {
        strReason = "milliseconds from 1 to 3600000";
        return false;
    }
    *pMs = static_cast<unsigned int>(n);
    return true;
}

void CEngineSettings::ApplyText(const std::string& strText, const std::string& strOrigin,
                                std::vector<std::string>& vecProblems)
{
    std::istringstream in(strText);
    std::string strLine;
    unsigned int nLine = 0;
    // nLine counts every line, blanks and comments included, so reports match the file's
    // numbering.
    while (std::getline(in, strLine)) {
        ++nLine;
        // A hash anywhere ends the line, so no value can contain one.
        std::string::size_type nHash = strLine.find('#');
        if (nHash != std::string::npos)
            strLine.erase(nHash);
        strLine = Trim(strLine);
        if (strLine.empty())
            continue;
        // Only the first equals sign splits, so a = b=c sets a to b=c. A successful Apply leaves
        // the reason empty, so nothing is reported.
        std::string::size_type nEq = strLine.find('=');
        std::string strReason;
        if (nEq == std::string::npos)
            strReason = "expected name = value";
        else
            Apply(Trim(strLine.substr(0, nEq)), Trim(strLine.substr(nEq + 1)), strReason);
        if (!strReason.empty())
            vecProblems.push_back(strOrigin + ":" + std::to_string(nLine) + ": " + strReason);
    }
}

void CEngineSettings::Load(const std::string& strFolder, std::vector<std::string>& vecProblems)
{
    // The folder is joined as is, so it must already end with a separator.
    std::string strPath = strFolder + SETTINGS_FILE_NAME;
    std::ifstream file(strPath, std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        ApplyText(text.str(), strPath, vecProblems);
    }

    // The environment overrides the file: TAMBERK_CODE_KEY0, TAMBERK_EXTENSION0, ...
    static const char* const NAMES[] = {
        "code_key0",
        "code_key1",
        "code_key2",
        "code_key3",
        "extension0",
        "extension1",
        "extension2",
        "extension3",
        "notice_ack_timeout_ms",
        "shutdown_wait_ms",
    };
    // Each name is upper-cased after TAMBERK_, so code_key0 gives TAMBERK_CODE_KEY0. An unset
    // variable is skipped, but one set to an empty value is trimmed to nothing and reported as
    // refused.
    for (const char* pszName : NAMES) {
        std::string strVar = "TAMBERK_";
        for (const char* p = pszName; *p; ++p)
            strVar += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
        const char* pszValue = std::getenv(strVar.c_str());
        if (!pszValue)
            continue;
        std::string strReason;
        if (!Apply(pszName, Trim(pszValue), strReason))
            vecProblems.push_back(strVar + ": " + strReason);
    }
}

}  // namespace RVServer
