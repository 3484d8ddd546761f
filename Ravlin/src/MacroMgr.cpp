#include "MacroMgr.h"

#include "Logger.h"
#include "Macro.h"
#include "RVRunHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

int KindOf(const VelmarLua::CMacro* macro) { return dynamic_cast<const VelmarLua::CMacroCode*>(macro) ? 1 : 0; }

}  // namespace

bool CmpLastWriteTime(const std::shared_ptr<VelmarLua::CMacro>& a, const std::shared_ptr<VelmarLua::CMacro>& b) {
    return static_cast<int64_t>(a->m_tLastWriteTime) > static_cast<int64_t>(b->m_tLastWriteTime);
}

void CMacroMgr::Load() {
    m_setMacroID.clear();
    m_vecGroups.clear();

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
    if (macro->ReadFile(Local8(file.filePath())) == 0) {
        RVLOG_WARN("%s is not a readable script file; it is not listed", qPrintable(file.filePath()));
        return;
    }
    list->push_back(macro);
    macro->set_macro_name(file.baseName().toUtf8().toStdString());
    macro->set_file_path(Local8(file.filePath()));
    if (m_setMacroID.count(macro->macro_id())) {
        macro->GenerateMacroID();
        if (const int error = WriteScript(*macro, std::string()))
            RVLOG_WARN("cannot keep the new id of a copied script: %s",
                       qPrintable(FileError(file.filePath(), error)));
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
            if (m_deleteListener)
                m_deleteListener(pMacro);
            list.erase(it);
            return true;
        }
    }
    return true;
}

bool CMacroMgr::SaveMacro(VelmarLua::CMacro* pMacro, QString* pError) {
    const std::string own = pMacro->file_path();
    // A link is kept: its target is the file replaced.
    std::string target = own;
    if (char* resolved = ::realpath(own.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::string temp = target + ".saving";
    const QString shown = QFile::decodeName(QByteArray::fromStdString(own));
    int error = WriteScript(*pMacro, temp);
    if (error == EACCES || error == EPERM) {
        // A folder that takes no new file: the file itself may still be
        // writable, in place.
        error = WriteScript(*pMacro, target);
    } else if (error == 0) {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && ::chmod(temp.c_str(), st.st_mode & 07777) != 0)
            RVLOG_WARN("cannot keep the mode of %s: %s", target.c_str(), std::strerror(errno));
        if (::rename(temp.c_str(), target.c_str()) != 0)
            error = errno;
    }
    if (error != 0) {
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
            RVLOG_WARN("cannot remove %s: %s", temp.c_str(), std::strerror(errno));
        SetError(pError, FileError(shown, error));
        return false;
    }
    if (!VelmarLua::GetFileModifyTime(own, pMacro->m_tLastWriteTime))
        RVLOG_WARN("cannot read the time of %s: %s", own.c_str(), std::strerror(errno));
    return true;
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
    pMacro->set_file_path(Local8(target));
    Announce(*pMacro, compiled ? 1 : 0);
    return true;
}
