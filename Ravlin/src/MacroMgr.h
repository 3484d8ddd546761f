#pragma once
// The script library: the user's scripts as files in one folder under the
// Documents folder, with one level of sub-folders, each announced to the engine.

#include <boost/serialization/singleton.hpp>

#include <QFileInfo>
#include <QString>

#include <QByteArray>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VelmarLua {
class CMacro;
}

extern const char* const MACRO_SUFFIX_TEXT;
extern const char* const MACRO_SUFFIX_CODE;

typedef std::list<std::shared_ptr<VelmarLua::CMacro>> MacroList;
typedef std::vector<std::pair<QString, std::shared_ptr<MacroList>>> MacroGroups;

// Newest first: a's last write time is greater than b's.
bool CmpLastWriteTime(const std::shared_ptr<VelmarLua::CMacro>& a, const std::shared_ptr<VelmarLua::CMacro>& b);

// A script file larger than this is no script: it is neither read nor compared.
const qint64 MAX_SCRIPT_BYTES = 64 * 1024 * 1024;

// A script's file against what the library last read or wrote there.
enum DISK_STATE {
    DISK_SAME,
    DISK_CHANGED,   // another program wrote other bytes there
    DISK_GONE,      // deleted
    DISK_TOO_LARGE  // another program made it larger than MAX_SCRIPT_BYTES
};

// The file operations that can fail give, through pError, the file and the
// system's error text, and change nothing when they fail.
class CMacroMgr {
public:
    void Load();
    const MacroGroups& GetFileList() const { return m_vecGroups; }
    // Null when the new file cannot be written: nothing is listed then.
    VelmarLua::CMacro* NewMacro(QString name, QString* pError = nullptr);
    // False when the file stays: the script stays listed. A file already
    // gone counts as deleted.
    bool DelMacro(VelmarLua::CMacro* pMacro, QString* pError = nullptr);
    bool RenameMacro(VelmarLua::CMacro* pMacro, QString& name, QString* pError = nullptr);
    // Writes the script to its own file (a link's target) through a new file
    // beside it, or in place where the folder takes no new file; a failed
    // write leaves the old file whole. pOldKept says whether it did.
    static bool SaveMacro(VelmarLua::CMacro* pMacro, QString* pError = nullptr, bool* pOldKept = nullptr);
    // Writes the given bytes as the script's file, in the same way.
    static bool SaveBytes(VelmarLua::CMacro* pMacro, const QByteArray& bytes, QString* pError = nullptr,
                          bool* pOldKept = nullptr);

    // Size and content of the script's file against the bytes the library
    // last read or wrote there (a new time alone is no change); a file it
    // never read counts as the same.
    DISK_STATE DiskState(const VelmarLua::CMacro* pMacro);
    // Takes the text and settings of the script's file into the script; its
    // id, name and path stay. False when the file is no readable script.
    // A file whose time did not move on since the library last knew it gets
    // a new one, so that the engine reads it again before its next run.
    bool Reload(VelmarLua::CMacro* pMacro);
    // The file as it is now counts as the one last read: the user chose to
    // write over another program's change.
    void AcceptDisk(const VelmarLua::CMacro* pMacro);
    // The bytes of the script's file, when they are the ones the library
    // last read or wrote there (false for a file it never read).
    bool KnownBytes(const VelmarLua::CMacro* pMacro, QByteArray& bytes);

    // Told of every script the library deletes, just before it is released.
    void SetDeleteListener(std::function<void(VelmarLua::CMacro*)> listener) { m_deleteListener = std::move(listener); }

    QString m_strFolder;

private:
    struct SDiskStamp {
        bool bKnown = false;  // read, or known not to be there
        bool bExists = false;
        bool bTooLarge = false;  // over MAX_SCRIPT_BYTES: not read, no digest
        qint64 size = 0;
        qint64 mtimeNs = 0;
        QByteArray digest;
        qint64 newestNs = 0;  // the latest modification time the library has known
    };
    static SDiskStamp ReadStamp(const std::string& path);
    // The stamp now kept for path; the latest time known is kept too.
    void Keep(const std::string& path, SDiskStamp stamp);
    // Written by the library: a script it keeps a stamp of gets one of these bytes.
    void Written(const std::string& path, const QByteArray& bytes);

    void AddMacro(const std::shared_ptr<MacroList>& list, const QFileInfo& file, int nCompiled);

    std::set<std::string> m_setMacroID;
    MacroGroups m_vecGroups;
    std::function<void(VelmarLua::CMacro*)> m_deleteListener;
    std::map<std::string, SDiskStamp> m_mapDisk;  // by file path
};

#define MACRO_MGR (boost::serialization::singleton<CMacroMgr>::get_mutable_instance())
