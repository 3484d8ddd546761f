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
#include <map>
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

// A line that a run reads otherwise than its row shows it.
struct SLine {
    size_t nIndex;  // among the text's lines
    size_t nStart;  // in the text
};

std::vector<SLine> LinesOf(const std::string& text) {
    std::vector<SLine> lines;
    size_t index = 0;
    // Rows are made of the lines that end in a line feed only.
    for (size_t start = 0, end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start), ++index) {
        const std::string line = text.substr(start, end - start);
        if (IsTextCommand(line) && LineFormat::HasLoneBackslash(line))
            lines.push_back({index, start});
    }
    return lines;
}

// The lines answered "No", by macro id, with the text they are lines of.
struct SAnsweredNo {
    std::string strText;
    std::set<size_t> lines;
};

std::map<std::string, SAnsweredNo>& AnsweredNo() {
    static std::map<std::string, SAnsweredNo> answered;
    return answered;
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

std::vector<size_t> LoneBackslashLines(const std::string& text) {
    std::vector<size_t> lines;
    for (const SLine& line : LinesOf(text))
        lines.push_back(line.nIndex);
    return lines;
}

std::set<size_t> LoneBackslashesAnsweredNo(const VelmarLua::CMacroText& script) {
    const auto found = AnsweredNo().find(script.macro_id());
    if (found == AnsweredNo().end() || found->second.strText != script.m_strScript)
        return {};
    return found->second.lines;
}

void KeepLoneBackslashesAnsweredNo(const VelmarLua::CMacroText& script, const std::set<size_t>& lines) {
    if (lines.empty())
        AnsweredNo().erase(script.macro_id());
    else
        AnsweredNo()[script.macro_id()] = {script.m_strScript, lines};
}

LONE_BACKSLASH_ANSWER AskLoneBackslashes(VelmarLua::CMacro* pMacro, QWidget* parent) {
    auto* script = dynamic_cast<VelmarLua::CMacroText*>(pMacro);
    if (!script)
        return LONE_BACKSLASH_NONE;
    MainWindow* editor = GLOBAL_VAL.m_pMainWnd;
    const bool inEditor = editor && GLOBAL_VAL.m_pCurtMacro == script;
    // The rows in view know the latest answers: one that Undo put back has none.
    if (inEditor && editor->isVisible())
        editor->KeepLoneBackslashAnswers();
    const std::string& text = script->m_strScript;
    std::set<size_t> answered = LoneBackslashesAnsweredNo(*script);
    std::vector<SLine> asked;
    QStringList shown;
    for (const SLine& line : LinesOf(text)) {
        if (answered.count(line.nIndex) != 0)
            continue;
        asked.push_back(line);
        if (shown.size() < kShownLines) {
            const std::string lineText = text.substr(line.nStart, text.find('\n', line.nStart) - line.nStart);
            shown << CLoneBackslash::tr("第%1行：%2").arg(line.nIndex + 1).arg(QString::fromUtf8(lineText.c_str()).trimmed());
        }
    }
    if (asked.empty())
        return LONE_BACKSLASH_NONE;
    if (static_cast<int>(asked.size()) > kShownLines)
        shown << CLoneBackslash::tr("……共%1行").arg(asked.size());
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
    if (answer != QMessageBox::Yes) {
        for (const SLine& line : asked)
            answered.insert(line.nIndex);
        KeepLoneBackslashesAnsweredNo(*script, answered);
        if (inEditor)
            editor->TakeLoneBackslashAnswers();
        return LONE_BACKSLASH_RUN;
    }
    // A file changed or deleted since it was read (while the box was open)
    // is written over only on the word a save asks for; with no editor to
    // ask, it is kept.
    const bool outside = MACRO_MGR.DiskState(script) != DISK_SAME;
    if (outside && !(inEditor && editor->FollowDisk(nullptr, true)))
        return LONE_BACKSLASH_STOP;

    std::string doubled;
    std::vector<size_t> added;  // offsets in the text
    bool aligned = true;
    size_t next = 0;
    for (const SLine& asking : asked) {
        const size_t start = asking.nStart;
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
    // found in it byte for byte, or one the user chose to write over, is
    // written as a save writes it.
    QByteArray file;
    QByteArray bytes;
    const bool inPlace =
        !outside && aligned && MACRO_MGR.KnownBytes(script, file) && AddToFile(file, text, added, bytes);
    const std::string before = text;
    script->m_strScript = doubled;
    QString error;
    bool kept = true;
    if (!(inPlace ? CMacroMgr::SaveBytes(script, bytes, &error, &kept) : CMacroMgr::SaveMacro(script, &error, &kept))) {
        script->m_strScript = before;
        CPromptBox::Warning(parent, CLoneBackslash::tr("运行"),
                            CLoneBackslash::tr("无法写入脚本“%1”，脚本没有改动，也没有运行。").arg(name) + QLatin1Char('\n') +
                                (kept ? CLoneBackslash::tr("原来的文件没有改动。") : CLoneBackslash::tr("原来的文件可能已损坏，请检查文件。")) +
                                QStringLiteral("\n\n") + error);
        return LONE_BACKSLASH_STOP;
    }
    // The lines answered before keep their places in the doubled text.
    KeepLoneBackslashesAnsweredNo(*script, answered);
    if (inEditor)
        editor->ClearLoneBackslashMarks();
    return LONE_BACKSLASH_RUN;
}
