#include "MacroMgr.h"

#include "Macro.h"
#include "RVRunHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

const char* const MACRO_SUFFIX_TEXT = "RVS";
const char* const MACRO_SUFFIX_CODE = "RVX";

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CMacroMgr", text); }

bool HasSuffix(const QFileInfo& file, const char* suffix) {
    return file.isFile() && file.suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

std::string Local8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A name becomes part of a file name: a "/" would reach into another folder.
QString FileSafeName(QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    return name;
}

void Announce(const VelmarLua::CMacro& macro, int nCompiled) {
    RVClient::CRVRunHelper::SMacroSimple info;
    RVClient::CRVRunHelper::GetInstance().AddMacro(macro.file_path(), nCompiled, info);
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
        QDir().mkpath(m_strFolder);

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
    if (macro->ReadFile(Local8(file.filePath())) == 0)
        return;
    list->push_back(macro);
    macro->set_macro_name(file.baseName().toUtf8().toStdString());
    macro->set_file_path(Local8(file.filePath()));
    if (m_setMacroID.count(macro->macro_id())) {
        macro->GenerateMacroID();
        macro->WriteFile(std::string());
    }
    m_setMacroID.insert(macro->macro_id());
    Announce(*macro, nCompiled ? 1 : 0);
}

VelmarLua::CMacro* CMacroMgr::NewMacro(QString name) {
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
    macro->WriteFile(Local8(path));
    if (m_vecGroups.empty())
        m_vecGroups.emplace_back(QString(), std::make_shared<MacroList>());
    m_vecGroups.front().second->push_front(macro);
    Announce(*macro, 0);
    return macro.get();
}

void CMacroMgr::DelMacro(VelmarLua::CMacro* pMacro) {
    for (auto& group : m_vecGroups) {
        MacroList& list = *group.second;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() != pMacro)
                continue;
            QFile::remove(QFile::decodeName(QByteArray::fromStdString(pMacro->file_path())));
            if (m_deleteListener)
                m_deleteListener(pMacro);
            list.erase(it);
            return;
        }
    }
}

bool CMacroMgr::RenameMacro(VelmarLua::CMacro* pMacro, QString& name) {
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

    if (!QFile::rename(current.filePath(), target))
        return false;
    name = QFileInfo(target).baseName();
    pMacro->set_macro_name(name.toUtf8().toStdString());
    pMacro->set_file_path(Local8(target));
    Announce(*pMacro, compiled ? 1 : 0);
    return true;
}
