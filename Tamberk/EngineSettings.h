// The engine's own settings: the code keys and file extensions of the four
// compiled-script kinds, and the time bounds of notices and shutdown. They
// come from "Tamberk.conf" beside the executable (when present) and then
// from the environment; every value has its built-in default.
//
// The file holds "name = value" lines ("#" starts a comment):
//   code_key0 .. code_key3     code key of row n (decimal or 0x-hexadecimal)
//   extension0 .. extension3   file extension of row n, without the dot
//   notice_ack_timeout_ms      wait for a client's acknowledgement of a notice
//   shutdown_wait_ms           wait for stopped runs at the engine's end
// The environment variable of a setting is its name in capitals after
// "TAMBERK_" (TAMBERK_CODE_KEY0, TAMBERK_NOTICE_ACK_TIMEOUT_MS, ...).
#ifndef RVSERVER_ENGINESETTINGS_H
#define RVSERVER_ENGINESETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace RVServer {

struct SEncryptMacro
{
    uint64_t m_nCodeKey;
    std::string m_strExtName;  // without the dot
};

class CEngineSettings
{
public:
    static const unsigned int ENCRYPT_ROW_COUNT = 4;
    static const char* const SETTINGS_FILE_NAME;

    CEngineSettings();

    // Reads the file (missing is fine), then the environment. A bad line or
    // value is reported in the list and leaves that setting as it was.
    void Load(const std::string& strFolder, std::vector<std::string>& vecProblems);
    // One "name = value" setting; false with the reason when refused.
    bool Apply(const std::string& strName, const std::string& strValue, std::string& strReason);
    // The text of a settings file, line by line ("#" starts a comment).
    void ApplyText(const std::string& strText, const std::string& strOrigin,
                   std::vector<std::string>& vecProblems);

    SEncryptMacro m_rows[ENCRYPT_ROW_COUNT];
    // How long the send worker waits for a notice's acknowledgement.
    unsigned int m_nNoticeAckTimeoutMs;
    // How long shutdown waits for stopped runs to end.
    unsigned int m_nShutdownWaitMs;
};

}  // namespace RVServer

#endif
