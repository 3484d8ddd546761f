#include "MacroMgr.h"

#include "Logger.h"
#include "Macro.h"
#include "RVRunHelper.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const MACRO_SUFFIX_TEXT = "RVS";
const char* const MACRO_SUFFIX_CODE = "RVX";

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CMacroMgr", text); }

bool HasSuffix(const QFileInfo& file, const char* suffix) {
    return file.isFile() && file.suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

std::string Local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// "file: reason", for the boxes and the log.
QString FileError(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), SystemText(error));
}

void SetError(QString* pError, const QString& text) {
    if (pError)
        *pError = text;
}

bool ReadAt(int fd, char* data, size_t size, off_t at) {
    errno = 0;
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// The whole of data from the file's start.
bool WriteAt(int fd, const char* data, size_t size) {
    off_t at = 0;
    errno = 0;
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
        at += put;
    }
    return true;
}

// Writes the script to path (empty: its own file); 0 or the system's error.
int WriteScript(VelmarLua::CMacro& macro, const std::string& path) {
    errno = 0;
    if (macro.WriteFile(path) != 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Every missing folder of path, parents first; 0 or the system's error.
int MakeFolders(const QString& path) {
    const QByteArray local = QFile::encodeName(QDir::cleanPath(path));
    for (int at = local.indexOf('/', 1);; at = local.indexOf('/', at + 1)) {
        const QByteArray part = at < 0 ? local : local.left(at);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (at < 0)
            return 0;
    }
}

// Renames without replacing a file that appeared meanwhile; 0 or the error.
int RenameFile(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    return std::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

// A name becomes part of a file name: a "/" would reach into another folder.
QString FileSafeName(QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    return name;
}

// A script the engine does not take stays listed; it cannot run.
void Announce(const VelmarLua::CMacro& macro, int nCompiled) {
    RVClient::CRVRunHelper::SMacroSimple info;
    if (!RVClient::CRVRunHelper::GetInstance().AddMacro(macro.file_path(), nCompiled, info))
        RVLOG_WARN("the engine did not take the script %s", macro.file_path().c_str());
}

// The script file's bytes. The script model writes only to a path: it
// writes into an anonymous memory file here. 0 or the system's error.
int RenderScript(VelmarLua::CMacro& macro, QByteArray& bytes) {
    int fd = ::memfd_create("script", MFD_CLOEXEC);
    if (fd < 0)
        return errno;
    const std::string own = macro.file_path();
    const time_t written = macro.m_tLastWriteTime;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // A process that changed its user cannot open its own descriptors by
    // path: a file in a private folder of its own then.
    std::string folder;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        ::close(fd);
        std::string pattern = QFile::encodeName(QDir::tempPath()).toStdString() + "/ravlin-save-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return errno;
        folder = pattern;
        path = folder + "/script";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int error = errno;
            ::rmdir(folder.c_str());
            return error;
        }
    }
    int error = WriteScript(macro, path);
    // A compiled script takes the path it was written to as its own.
    macro.set_file_path(own);
    macro.m_tLastWriteTime = written;
    struct stat st;
    if (error == 0 && ::fstat(fd, &st) != 0)
        error = errno;
    if (error == 0) {
        bytes.resize(static_cast<int>(st.st_size));
        if (!ReadAt(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0))
            error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    if (!folder.empty()) {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
    return error;
}

// Writes bytes over the file where it stands, for a folder that takes no new
// file. The room for the new length is taken before the old bytes are
// touched, and the old bytes are put back when the write still fails; kept
// says whether the file is as it was. 0 or the system's error.
int WriteInPlace(const std::string& path, const QByteArray& bytes, bool& kept) {
    kept = true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    QByteArray old(static_cast<int>(st.st_size), Qt::Uninitialized);
    if (!ReadAt(fd, old.data(), static_cast<size_t>(old.size()), 0)) {
        const int error = errno != 0 ? errno : EIO;
        ::close(fd);
        return error;
    }
    // A file whose bytes are put back keeps its times too: no change shows
    // where none was made.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const off_t newSize = static_cast<off_t>(bytes.size());
    const off_t oldSize = static_cast<off_t>(old.size());
    if (newSize > oldSize) {
        if (const int error = ::posix_fallocate(fd, 0, newSize)) {
            // A reservation given up may still have grown the file.
            if (::ftruncate(fd, oldSize) != 0)
                kept = false;
            else if (::futimens(fd, times) != 0)
                RVLOG_WARN("cannot put back the time of %s: %s", path.c_str(), std::strerror(errno));
            ::close(fd);
            return error;
        }
    }
    int error = 0;
    if (!WriteAt(fd, bytes.constData(), static_cast<size_t>(bytes.size())))
        error = errno != 0 ? errno : EIO;
    else if (newSize < oldSize && ::ftruncate(fd, newSize) != 0)
        error = errno;
    else if (::fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        kept = WriteAt(fd, old.constData(), static_cast<size_t>(old.size())) && ::ftruncate(fd, oldSize) == 0 &&
               ::fsync(fd) == 0;
        if (!kept)
            RVLOG_ERROR("cannot put back the old bytes of %s: %s", path.c_str(), std::strerror(errno));
        else if (::futimens(fd, times) != 0)
            RVLOG_WARN("cannot put back the time of %s: %s", path.c_str(), std::strerror(errno));
    }
    ::close(fd);
    return error;
}

qint64 ModifiedNs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Gives the file a modification time later than after (nanoseconds): the
// present one, or, where the clock or the file system's step does not reach
// past it, the next whole second. The time the file has then; -1 when it
// cannot be read.
qint64 TimeAfter(const std::string& path, qint64 after) {
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::utimensat(AT_FDCWD, path.c_str(), now, 0) != 0)
        RVLOG_WARN("cannot give %s a new time: %s", path.c_str(), std::strerror(errno));
    qint64 given = ModifiedNs(path);
    if (given >= 0 && given <= after) {
        const time_t next = static_cast<time_t>(after / 1000000000 + 1);
        const struct timespec later[2] = {{0, UTIME_OMIT}, {next, 0}};
        if (::utimensat(AT_FDCWD, path.c_str(), later, 0) != 0)
            RVLOG_WARN("cannot give %s a new time: %s", path.c_str(), std::strerror(errno));
        given = ModifiedNs(path);
    }
    if (given >= 0 && given <= after)
        RVLOG_WARN("%s keeps a time the engine may know: its next run may take the old text", path.c_str());
    return given;
}

int KindOf(const VelmarLua::CMacro* macro) { return dynamic_cast<const VelmarLua::CMacroCode*>(macro) ? 1 : 0; }

}  // namespace

bool CmpLastWriteTime(const std::shared_ptr<VelmarLua::CMacro>& a, const std::shared_ptr<VelmarLua::CMacro>& b) {
    return static_cast<int64_t>(a->m_tLastWriteTime) > static_cast<int64_t>(b->m_tLastWriteTime);
}

void CMacroMgr::Load() {
    m_setMacroID.clear();
    m_vecGroups.clear();
    m_mapDisk.clear();

    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString base = documents.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : documents.first();
    m_strFolder = base + QStringLiteral("/Ravlin/Script/");
    // Made with every missing parent: without a Documents folder the
    // library could not keep a single script.
    if (!QDir(m_strFolder).exists())
        if (const int error = MakeFolders(m_strFolder))
            RVLOG_WARN("cannot create the script folder: %s", qPrintable(FileError(m_strFolder, error)));
    if (::access(QFile::encodeName(m_strFolder).constData(), R_OK | X_OK) != 0)
        RVLOG_WARN("cannot list the script folder: %s", qPrintable(FileError(m_strFolder, errno)));

    auto root = std::make_shared<MacroList>();
    m_vecGroups.emplace_back(QString(), root);

    const QFileInfoList entries = QDir(m_strFolder).entryInfoList();
    for (const QFileInfo& entry : entries) {
        if (HasSuffix(entry, MACRO_SUFFIX_TEXT)) {
            AddMacro(root, entry, 0);
        } else if (HasSuffix(entry, MACRO_SUFFIX_CODE)) {
            AddMacro(root, entry, 1);
        } else if (entry.isDir() && entry.fileName() != QLatin1String(".") && entry.fileName() != QLatin1String("..")) {
            auto group = std::make_shared<MacroList>();
            for (const QFileInfo& inner : QDir(entry.filePath()).entryInfoList()) {
                if (HasSuffix(inner, MACRO_SUFFIX_TEXT))
                    AddMacro(group, inner, 0);
                else if (HasSuffix(inner, MACRO_SUFFIX_CODE))
                    AddMacro(group, inner, 1);
            }
            group->sort(CmpLastWriteTime);
            m_vecGroups.emplace_back(entry.fileName(), group);
        }
    }
    root->sort(CmpLastWriteTime);
}

void CMacroMgr::AddMacro(const std::shared_ptr<MacroList>& list, const QFileInfo& file, int nCompiled) {
    std::shared_ptr<VelmarLua::CMacro> macro;
    if (nCompiled)
        macro = std::make_shared<VelmarLua::CMacroCode>();
    else
        macro = std::make_shared<VelmarLua::CMacroText>();
    const std::string path = Local8(file.filePath());
    // Taken before the read: a change after it shows at the next look.
    SDiskStamp stamp = ReadStamp(path);
    if (stamp.bTooLarge) {
        RVLOG_WARN("%s is larger than a script can be (%lld bytes); it is not listed", qPrintable(file.filePath()),
                   static_cast<long long>(stamp.size));
        return;
    }
    if (macro->ReadFile(path) == 0) {
        RVLOG_WARN("%s is not a readable script file; it is not listed", qPrintable(file.filePath()));
        return;
    }
    Keep(path, std::move(stamp));
    list->push_back(macro);
    macro->set_macro_name(file.baseName().toUtf8().toStdString());
    macro->set_file_path(path);
    if (m_setMacroID.count(macro->macro_id())) {
        macro->GenerateMacroID();
        QString error;
        if (!SaveMacro(macro.get(), &error))
            RVLOG_WARN("cannot keep the new id of a copied script: %s", qPrintable(error));
    }
    m_setMacroID.insert(macro->macro_id());
    Announce(*macro, nCompiled ? 1 : 0);
}

VelmarLua::CMacro* CMacroMgr::NewMacro(QString name, QString* pError) {
    if (name.isEmpty())
        name = Tr("新建脚本");
    name = FileSafeName(name);
    QString path;
    for (int i = 0;; ++i) {
        path = i == 0 ? Tr("%1%2.%3").arg(m_strFolder, name, QLatin1String(MACRO_SUFFIX_TEXT))
                      : Tr("%1%2%3.%4").arg(m_strFolder, name, QString::number(i), QLatin1String(MACRO_SUFFIX_TEXT));
        if (!QFileInfo::exists(path))
            break;
    }
    auto macro = std::make_shared<VelmarLua::CMacroText>();
    macro->GenerateMacroID();
    macro->set_macro_name(QFileInfo(path).baseName().toUtf8().toStdString());
    macro->set_file_path(Local8(path));
    if (const int error = WriteScript(*macro, Local8(path))) {
        // A file begun and not finished is no script.
        if (QFileInfo::exists(path) && ::unlink(QFile::encodeName(path).constData()) != 0)
            RVLOG_WARN("cannot remove the unfinished file: %s", qPrintable(FileError(path, errno)));
        SetError(pError, FileError(path, error));
        return nullptr;
    }
    Keep(Local8(path), ReadStamp(Local8(path)));
    if (m_vecGroups.empty())
        m_vecGroups.emplace_back(QString(), std::make_shared<MacroList>());
    m_vecGroups.front().second->push_front(macro);
    Announce(*macro, 0);
    return macro.get();
}

bool CMacroMgr::DelMacro(VelmarLua::CMacro* pMacro, QString* pError) {
    for (auto& group : m_vecGroups) {
        MacroList& list = *group.second;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() != pMacro)
                continue;
            if (::unlink(pMacro->file_path().c_str()) != 0 && errno != ENOENT) {
                SetError(pError, FileError(QFile::decodeName(QByteArray::fromStdString(pMacro->file_path())), errno));
                return false;
            }
            m_mapDisk.erase(pMacro->file_path());
            if (m_deleteListener)
                m_deleteListener(pMacro);
            list.erase(it);
            return true;
        }
    }
    return true;
}

bool CMacroMgr::SaveMacro(VelmarLua::CMacro* pMacro, QString* pError, bool* pOldKept) {
    if (pOldKept)
        *pOldKept = true;
    QByteArray bytes;
    if (const int error = RenderScript(*pMacro, bytes)) {
        SetError(pError, FileError(QFile::decodeName(QByteArray::fromStdString(pMacro->file_path())), error));
        return false;
    }
    return SaveBytes(pMacro, bytes, pError, pOldKept);
}

bool CMacroMgr::SaveBytes(VelmarLua::CMacro* pMacro, const QByteArray& bytes, QString* pError, bool* pOldKept) {
    if (pOldKept)
        *pOldKept = true;
    const std::string own = pMacro->file_path();
    const QString shown = QFile::decodeName(QByteArray::fromStdString(own));
    // A link is kept: its target is the file replaced.
    QSaveFile file(shown);
    file.setDirectWriteFallback(false);
    QString failure;
    if (file.open(QIODevice::WriteOnly)) {
        if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
            if (file.error() == QFileDevice::NoError)
                failure = SystemText(errno);
            else
                failure = file.errorString();
        } else if (!file.commit()) {
            failure = file.errorString();
        }
    } else {
        const QString target = QFileInfo(shown).canonicalFilePath();
        const QByteArray folder = QFile::encodeName(QFileInfo(target.isEmpty() ? shown : target).path());
        if (!target.isEmpty() && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EPERM)) {
            // A folder that takes no new file: the file itself may still be
            // writable, in place.
            bool kept = true;
            if (const int error = WriteInPlace(QFile::encodeName(target).toStdString(), bytes, kept)) {
                if (pOldKept)
                    *pOldKept = kept;
                failure = SystemText(error);
            }
        } else if (!target.isEmpty() &&
                   ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) != 0) {
            // The file itself takes no write: the system's reason, so the
            // path is named once.
            failure = SystemText(errno);
        } else {
            failure = file.errorString();
        }
    }
    if (!failure.isEmpty()) {
        SetError(pError, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(shown), failure));
        return false;
    }
    MACRO_MGR.Written(own, bytes);
    if (!VelmarLua::GetFileModifyTime(own, pMacro->m_tLastWriteTime))
        RVLOG_WARN("cannot read the time of %s: %s", own.c_str(), std::strerror(errno));
    return true;
}

CMacroMgr::SDiskStamp CMacroMgr::ReadStamp(const std::string& path) {
    SDiskStamp stamp;
    // Not blocked by a pipe put in the file's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a file that is not there is known: one that cannot be read
        // cannot be compared.
        stamp.bKnown = errno == ENOENT || errno == ENOTDIR;
        return stamp;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return stamp;
    }
    stamp.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Hashed as it is read, and no further than a script can reach, also
    // when the file grows meanwhile.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 size = 0;
    if (static_cast<qint64>(st.st_size) <= MAX_SCRIPT_BYTES) {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof(chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                ::close(fd);
                return stamp;
            }
            if (got == 0)
                break;
            size += got;
            if (size > MAX_SCRIPT_BYTES)
                break;
            hash.addData(chunk, static_cast<int>(got));
        }
    } else {
        size = static_cast<qint64>(st.st_size);
    }
    ::close(fd);
    stamp.bKnown = true;
    stamp.bExists = true;
    stamp.size = size;
    stamp.bTooLarge = size > MAX_SCRIPT_BYTES;
    if (!stamp.bTooLarge)
        stamp.digest = hash.result();
    return stamp;
}

void CMacroMgr::Keep(const std::string& path, SDiskStamp stamp) {
    auto it = m_mapDisk.find(path);
    stamp.newestNs = std::max(stamp.mtimeNs, it == m_mapDisk.end() ? 0 : it->second.newestNs);
    m_mapDisk[path] = std::move(stamp);
}

void CMacroMgr::Written(const std::string& path, const QByteArray& bytes) {
    auto it = m_mapDisk.find(path);
    if (it == m_mapDisk.end())
        return;
    SDiskStamp stamp;
    stamp.bKnown = true;
    stamp.bExists = true;
    stamp.size = bytes.size();
    // The bytes written, not the ones read back: a change made right after
    // the write still shows at the next look.
    stamp.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        stamp.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    Keep(path, std::move(stamp));
}

DISK_STATE CMacroMgr::DiskState(const VelmarLua::CMacro* pMacro) {
    auto it = m_mapDisk.find(pMacro->file_path());
    if (it == m_mapDisk.end())
        return DISK_SAME;
    SDiskStamp now = ReadStamp(pMacro->file_path());
    if (!now.bKnown)
        return DISK_SAME;
    if (!now.bExists)
        return it->second.bExists ? DISK_GONE : DISK_SAME;
    // Too large to be read: its size and time tell whether it is the one known.
    if (now.bTooLarge)
        return it->second.bTooLarge && now.size == it->second.size && now.mtimeNs == it->second.mtimeNs
                   ? DISK_SAME
                   : DISK_TOO_LARGE;
    if (!it->second.bExists || it->second.bTooLarge || now.size != it->second.size || now.digest != it->second.digest)
        return DISK_CHANGED;
    // The same bytes under a new time or in a new file: nothing to take.
    Keep(pMacro->file_path(), std::move(now));
    return DISK_SAME;
}

bool CMacroMgr::Reload(VelmarLua::CMacro* pMacro) {
    auto* text = dynamic_cast<VelmarLua::CMacroText*>(pMacro);
    if (!text)
        return false;
    const std::string path = text->file_path();
    // Taken before the read: a change after it shows at the next look.
    SDiskStamp stamp = ReadStamp(path);
    VelmarLua::CMacroText fresh;
    if (!stamp.bExists || stamp.bTooLarge || fresh.ReadFile(path) == 0)
        return false;
    fresh.set_macro_id(text->macro_id());
    fresh.set_macro_name(text->macro_name());
    fresh.set_file_path(path);
    fresh.m_eRunningStatus = text->m_eRunningStatus;
    // The engine reads a script again when its file's time or size moved;
    // new bytes under a time the library has known already (a file put back
    // with its old time, or written again within the clock's step) may be
    // what the engine holds under that time.
    auto it = m_mapDisk.find(path);
    const qint64 known = it == m_mapDisk.end() ? 0 : it->second.newestNs;
    if (stamp.mtimeNs <= known) {
        const qint64 given = TimeAfter(path, known);
        if (given > known) {
            stamp.mtimeNs = given;
            if (!VelmarLua::GetFileModifyTime(path, fresh.m_tLastWriteTime))
                RVLOG_WARN("cannot read the time of %s: %s", path.c_str(), std::strerror(errno));
        }
    }
    *text = fresh;
    Keep(path, std::move(stamp));
    return true;
}

void CMacroMgr::AcceptDisk(const VelmarLua::CMacro* pMacro) {
    if (m_mapDisk.find(pMacro->file_path()) == m_mapDisk.end())
        return;
    SDiskStamp now = ReadStamp(pMacro->file_path());
    if (now.bKnown)
        Keep(pMacro->file_path(), std::move(now));
}

bool CMacroMgr::KnownBytes(const VelmarLua::CMacro* pMacro, QByteArray& bytes) {
    auto it = m_mapDisk.find(pMacro->file_path());
    if (it == m_mapDisk.end() || !it->second.bExists || it->second.bTooLarge)
        return false;
    const int fd = ::open(pMacro->file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<qint64>(st.st_size) == it->second.size;
    if (read) {
        bytes.resize(static_cast<int>(it->second.size));
        read = ReadAt(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    }
    if (::close(fd) != 0)
        read = false;
    return read && QCryptographicHash::hash(bytes, QCryptographicHash::Sha1) == it->second.digest;
}

bool CMacroMgr::RenameMacro(VelmarLua::CMacro* pMacro, QString& name, QString* pError) {
    // The script keeps its folder, and a compiled script its own suffix, so it
    // stays readable and in its group.
    const QFileInfo current(QFile::decodeName(QByteArray::fromStdString(pMacro->file_path())));
    const bool compiled = KindOf(pMacro) == 1;
    const QString folder = current.path() + QLatin1Char('/');
    const QString suffix = compiled ? current.suffix() : QString::fromLatin1(MACRO_SUFFIX_TEXT);
    const QString wanted = FileSafeName(name);

    QString target = Tr("%1%2.%3").arg(folder, wanted, suffix);
    for (int L = 1; QFileInfo::exists(target); ++L)
        target = Tr("%1%2%4.%5").arg(folder, wanted, QString::number(L), suffix);

    if (const int error = RenameFile(current.filePath(), target)) {
        SetError(pError, FileError(current.filePath(), error));
        return false;
    }
    name = QFileInfo(target).baseName();
    pMacro->set_macro_name(name.toUtf8().toStdString());
    auto stamp = m_mapDisk.extract(pMacro->file_path());
    pMacro->set_file_path(Local8(target));
    if (stamp) {
        stamp.key() = pMacro->file_path();
        m_mapDisk.insert(std::move(stamp));
    }
    Announce(*pMacro, compiled ? 1 : 0);
    return true;
}
