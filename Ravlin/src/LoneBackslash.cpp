#include "LoneBackslash.h"

#include "GlobalVal.h"
#include "LineFormat.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "PromptBox.h"

#include <QCoreApplication>
#include <QStringList>

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The lines whose text the rows show through LineFormat::UnquoteText.
const char* const kTextCommands[] = {"SayString", "MessageBox", "KeyGroup", "KeyPress", "KeyDown", "KeyUp"};

// At most this many lines are listed in the box.
const int kShownLines = 5;

class CLoneBackslash {
    Q_DECLARE_TR_FUNCTIONS(CLoneBackslash)
};

bool IsTextCommand(const std::string& line) {
    for (const char* name : kTextCommands)
        if (line.compare(0, std::strlen(name), name) == 0)
            return true;
    return false;
}

// Macro ids of the scripts asked about in this session.
std::set<std::string>& Asked() {
    static std::set<std::string> asked;
    return asked;
}

// Where a line's doubling puts its new backslashes: offsets in the line,
// each before the character it goes in front of. False when the doubled
// line is not the line with backslashes added.
bool AddedBackslashes(const std::string& line, const std::string& doubled, size_t start, std::vector<size_t>& at) {
    size_t i = 0;
    for (size_t j = 0; j < doubled.size(); ++j) {
        if (i < line.size() && line[i] == doubled[j]) {
            ++i;
        } else if (doubled[j] == '\\') {
            at.push_back(start + i);
        } else {
            return false;
        }
    }
    return i == line.size();
}

// The file's bytes with a backslash put in front of each given offset of
// the script text: the rest of the file, its markup and its line ends, stays
// as it is. False when the file's Script element does not hold the text
// byte for byte (a text with entities).
bool AddToFile(const QByteArray& file, const std::string& text, const std::vector<size_t>& at, QByteArray& result) {
    std::vector<char> buf(file.begin(), file.end());
    buf.push_back('\0');
    rapidxml::xml_document<> doc;
    try {
        doc.parse<rapidxml::parse_non_destructive>(buf.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    const rapidxml::xml_node<>* root = doc.first_node("RVScript");
    const rapidxml::xml_node<>* script = root ? root->first_node("Script") : nullptr;
    const rapidxml::xml_node<>* node = script ? script->first_node() : nullptr;
    if (!node)
        return false;
    // The text's pieces as the file holds them: one node, or the CDATA
    // sections a text with "]]>" is split over.
    struct SPiece {
        size_t nText;
        size_t nFile;
        size_t nSize;
    };
    std::vector<SPiece> pieces;
    size_t length = 0;
    for (const bool cdata = node->type() == rapidxml::node_cdata; node;
         node = cdata ? node->next_sibling() : nullptr) {
        if (cdata && node->type() != rapidxml::node_cdata)
            break;
        const SPiece piece{length, static_cast<size_t>(node->value() - buf.data()), node->value_size()};
        if (piece.nSize > text.size() - piece.nText || text.compare(piece.nText, piece.nSize, node->value(), piece.nSize) != 0)
            return false;
        pieces.push_back(piece);
        length += piece.nSize;
    }
    if (length != text.size())
        return false;
    result.clear();
    result.reserve(file.size() + static_cast<int>(at.size()));
    size_t copied = 0;
    auto piece = pieces.begin();
    for (size_t offset : at) {
        while (piece != pieces.end() && offset >= piece->nText + piece->nSize)
            ++piece;
        if (piece == pieces.end())
            return false;
        const size_t in = piece->nFile + (offset - piece->nText);
        result.append(file.constData() + copied, static_cast<int>(in - copied));
        result.append('\\');
        copied = in;
    }
    result.append(file.constData() + copied, static_cast<int>(static_cast<size_t>(file.size()) - copied));
    return true;
}

}  // namespace

LONE_BACKSLASH_ANSWER AskLoneBackslashes(VelmarLua::CMacro* pMacro, QWidget* parent) {
    auto* script = dynamic_cast<VelmarLua::CMacroText*>(pMacro);
    if (!script || Asked().count(script->macro_id()) != 0)
        return LONE_BACKSLASH_NONE;
    const std::string& text = script->m_strScript;
    std::vector<size_t> starts;  // of the lines to double
    QStringList shown;
    int number = 1;
    // Rows are made of the lines that end in a line feed only.
    for (size_t start = 0, end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start), ++number) {
        const std::string line = text.substr(start, end - start);
        if (IsTextCommand(line) && LineFormat::HasLoneBackslash(line)) {
            starts.push_back(start);
            if (shown.size() < kShownLines)
                shown << CLoneBackslash::tr("第%1行：%2").arg(number).arg(QString::fromUtf8(line.c_str()).trimmed());
        }
    }
    if (starts.empty())
        return LONE_BACKSLASH_NONE;
    if (static_cast<int>(starts.size()) > kShownLines)
        shown << CLoneBackslash::tr("……共%1行").arg(starts.size());
    const QString name = QString::fromUtf8(script->macro_name().c_str());
    const QMessageBox::StandardButton answer = CPromptBox::Question(
        parent, CLoneBackslash::tr("运行"),
        CLoneBackslash::tr("脚本“%1”中这些行的反斜杠“\\”在运行时会被读作转义符（例如“\\t”输入 Tab），输入的与命令表中显示的不同：")
                .arg(name) +
            QLatin1Char('\n') + shown.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
            CLoneBackslash::tr("要按命令表中显示的输入吗？选“是”把这些行改为双反斜杠的写法并保存脚本；"
                               "选“否”不改文件，按原样运行。"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel)
        return LONE_BACKSLASH_STOP;
    Asked().insert(script->macro_id());
    if (answer != QMessageBox::Yes)
        return LONE_BACKSLASH_RUN;

    std::string doubled;
    std::vector<size_t> added;  // offsets in the text
    bool aligned = true;
    size_t next = 0;
    for (size_t start : starts) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::string twice = LineFormat::DoubleLoneBackslashes(line);
        aligned = aligned && AddedBackslashes(line, twice, start, added);
        doubled.append(text, next, start - next);
        doubled += twice;
        next = end;
    }
    doubled.append(text, next, std::string::npos);
    // Only the named lines change in the file; a file whose text cannot be
    // found in it byte for byte is written as a save writes it.
    QByteArray file;
    QByteArray bytes;
    const bool inPlace =
        aligned && MACRO_MGR.KnownBytes(script, file) && AddToFile(file, text, added, bytes);
    const std::string before = text;
    script->m_strScript = doubled;
    QString error;
    bool kept = true;
    if (!(inPlace ? CMacroMgr::SaveBytes(script, bytes, &error, &kept) : CMacroMgr::SaveMacro(script, &error, &kept))) {
        script->m_strScript = before;
        Asked().erase(script->macro_id());
        CPromptBox::Warning(parent, CLoneBackslash::tr("运行"),
                            CLoneBackslash::tr("无法写入脚本“%1”，脚本没有改动，也没有运行。").arg(name) + QLatin1Char('\n') +
                                (kept ? CLoneBackslash::tr("原来的文件没有改动。") : CLoneBackslash::tr("原来的文件可能已损坏，请检查文件。")) +
                                QStringLiteral("\n\n") + error);
        return LONE_BACKSLASH_STOP;
    }
    MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
    if (editor && GLOBAL_VAL.m_pCurtMacro == script)
        editor->ClearLoneBackslashMarks();
    return LONE_BACKSLASH_RUN;
}
