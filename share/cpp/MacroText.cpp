// The XML script file of a CMacroText.
#include "MD5.h"
#include "CheckedIo.h"
#include "Macro.h"

#include "FileHelper.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

namespace VelmarLua {

namespace {

// atoi's reading, without its undefined overflow.
int ReadInt(const char* psz)
{
    // Leading whitespace and a sign are accepted, and reading stops at the first non-digit: " 12x"
    // gives 12, and text with no digits gives 0.
    return static_cast<int>(std::strtol(psz, nullptr, 10));
}

const rapidxml::xml_node<>* Child(const rapidxml::xml_node<>* parent, const char* name)
{
    return parent->first_node(name);
}

std::string TextOf(const rapidxml::xml_node<>* parent, const char* name)
{
    const rapidxml::xml_node<>* node = Child(parent, name);
    // A missing child gives an empty string; value_size bounds the copy, so the value need not end
    // in a zero.
    return node ? std::string(node->value(), node->value_size()) : std::string();
}

int IntOf(const rapidxml::xml_node<>* parent, const char* name, int nMissing)
{
    const rapidxml::xml_node<>* node = Child(parent, name);
    // A missing child gives nMissing, but a child that is present and empty reads as 0.
    return node ? ReadInt(std::string(node->value(), node->value_size()).c_str()) : nMissing;
}

// The script text: the first child of Script, joined with the CDATA
// sections that directly follow a CDATA first child (a text holding "]]>"
// is stored split over several sections).
std::string ScriptOf(const rapidxml::xml_node<>* script)
{
    // Script must have a child; the caller checks this before calling.
    const rapidxml::xml_node<>* node = script->first_node();
    std::string strText(node->value(), node->value_size());
    // A plain-text first child is returned alone; joining applies only when the text was written
    // as CDATA.
    if (node->type() == rapidxml::node_cdata) {
        for (node = node->next_sibling(); node && node->type() == rapidxml::node_cdata;
             node = node->next_sibling())
            strText.append(node->value(), node->value_size());
    }
    return strText;
}

// The parser recurses once per element level, so a deeply nested file
// would run it off the stack; such a file is refused before parsing. The
// scan below follows the parser's own reading of markup (default flags) up
// to the first place where the parser would stop with an error.
const size_t kMaxNesting = 256;

bool IsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool IsNodeNameChar(char c)
{
    // A tag name ends at whitespace, '/', '>', '?' or the end of the text.
    return c != '\0' && !IsSpace(c) && c != '/' && c != '>' && c != '?';
}

bool IsAttrNameChar(char c)
{
    return IsNodeNameChar(c) && c != '!' && c != '<' && c != '=';
}

// Past the next mark, or at the terminating zero when there is none.
const char* SkipPast(const char* p, const char* mark)
{
    const char* at = std::strstr(p, mark);
    // When the mark is absent, the scan moves to the terminating zero, which ends the outer loop.
    return at ? at + std::strlen(mark) : p + std::strlen(p);
}

// Returns true only when open elements pass kMaxNesting; malformed markup returns false so that
// the parser reports it. Example: 257 nested "<a>" tags raise depth to 257 > 256 and give true,
// while 256 give false.
bool NestingTooDeep(const char* p)
{
    size_t depth = 0;
    while (*p != '\0') {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '/') {
            // An unmatched end tag at depth 0 does not wrap the unsigned counter.
            if (depth > 0)
                --depth;
            p = SkipPast(p, ">");
        } else if (*p == '?') {
            p = SkipPast(p + 1, "?>");
        } else if (*p == '!') {
            if (std::strncmp(p, "!--", 3) == 0) {
                p = SkipPast(p + 3, "-->");
            } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
                p = SkipPast(p + 8, "]]>");
            } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && IsSpace(p[8])) {
                // The declaration runs to its '>', and a bracketed internal subset is skipped
                // whole so that a '>' inside it does not end the declaration.
                for (p += 9; *p != '\0' && *p != '>'; ++p) {
                    if (*p == '[') {
                        int nBrackets = 1;
                        for (++p; *p != '\0' && nBrackets > 0; ++p)
                            nBrackets += (*p == '[') - (*p == ']');
                        // Unbalanced brackets are left for the parser to report.
                        if (*p == '\0')
                            return false;
                        // The inner loop stopped one past the closing ']'; stepping back lets the
                        // outer loop's increment land there instead of skipping a character.
                        --p;
                    }
                }
                if (*p == '>')
                    ++p;
            } else {
                p = SkipPast(p, ">");
            }
        } else {
            // A start tag: name, attributes with quoted values, then ">"
            // (one more level) or "/>"; anything else ends the parse.
            const char* name = p;
            while (IsNodeNameChar(*p))
                ++p;
            // A "<" followed by a non-name character, as in "<>", is a parse error.
            if (p == name)
                return false;
            while (IsSpace(*p))
                ++p;
            while (IsAttrNameChar(*p)) {
                while (IsAttrNameChar(*p))
                    ++p;
                while (IsSpace(*p))
                    ++p;
                // Each attribute needs '=' and then a value in matching quotes.
                if (*p++ != '=')
                    return false;
                while (IsSpace(*p))
                    ++p;
                const char quote = *p;
                if (quote != '"' && quote != '\'')
                    return false;
                for (++p; *p != '\0' && *p != quote; ++p) {
                }
                if (*p++ != quote)
                    return false;
                while (IsSpace(*p))
                    ++p;
            }
            if (*p == '>') {
                ++p;
                // Only a start tag closed by ">" opens a level; "/>" leaves depth unchanged.
                if (++depth > kMaxNesting)
                    return true;
            } else if (p[0] == '/' && p[1] == '>') {
                p += 2;
            } else {
                return false;
            }
        }
    }
    return false;
}

// Builds the output document. rapidxml nodes keep pointers rather than copies, so values go
// through allocate_string into the document's pool and stay valid until printing, even though the
// strings passed in are temporaries. Element names are literals and are kept as given.
class CDocWriter
{
public:
    rapidxml::xml_node<>* Element(rapidxml::xml_node<>* parent, const char* name,
                                  const std::string& value = std::string())
    {
        // An empty value is stored as a null pointer with size 0.
        rapidxml::xml_node<>* node = m_doc.allocate_node(
            rapidxml::node_element, name,
            value.empty() ? nullptr : m_doc.allocate_string(value.data(), value.size()), 0,
            value.size());
        parent->append_node(node);
        return node;
    }

    rapidxml::xml_node<>* Number(rapidxml::xml_node<>* parent, const char* name, long long v)
    {
        char sz[32];
        // Values are written as signed 32-bit numbers: an unsigned 4294967295 prints "-1", which
        // ReadFile reads back as -1 and its uint32_t cast turns into 4294967295 again.
        VoveDer::FormatInto(sz, sizeof(sz), "%d", static_cast<int>(static_cast<int32_t>(v)));
        return Element(parent, name, sz);
    }

    void Cdata(rapidxml::xml_node<>* parent, const std::string& text)
    {
        parent->append_node(m_doc.allocate_node(rapidxml::node_cdata, nullptr,
                                                m_doc.allocate_string(text.data(), text.size()),
                                                0, text.size()));
    }

    rapidxml::xml_document<> m_doc;
};

// Pieces of a text such that none holds "]]>": each cut falls between "]]"
// and ">".
std::vector<std::string> CdataPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0, at;
    // Example: "a]]>b" splits into "a]]" and ">b", each becomes its own CDATA section, and
    // ScriptOf joins them back into "a]]>b". An empty text yields one empty piece.
    while ((at = text.find("]]>", start)) != std::string::npos) {
        pieces.push_back(text.substr(start, at + 2 - start));
        start = at + 2;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

CMacroText::CMacroText() = default;

CMacroText::~CMacroText() = default;

int CMacroText::ReadFile(std::string strPath)
{
    if (!VoveDer::CFileHelper::PathFileExists(strPath))
        return 0;
    std::vector<char> buf;
    if (!ReadWholeFile(strPath, buf))
        return 0;
    // The zero terminator ends both the depth scan and the in-place parse.
    buf.push_back('\0');
    if (NestingTooDeep(buf.data()))
        return 0;

    rapidxml::xml_document<> doc;
    try {
        // Parsing rewrites buf in place and node values point into it, so every value is copied
        // out before buf goes away at return. Malformed XML throws parse_error.
        doc.parse<0>(buf.data());
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    // Nothing in the object has changed before this point, so every failure above leaves it as it
    // was.
    const rapidxml::xml_node<>* root = doc.first_node("RVScript");
    if (root == nullptr)
        return 0;

    const rapidxml::xml_attribute<>* ver = root->first_attribute("SyntaxVersion");
    // A missing SyntaxVersion attribute means 3.
    set_script_syntax_version(
        static_cast<uint32_t>(ver ? ReadInt(std::string(ver->value(), ver->value_size()).c_str())
                                  : 3));
    set_file_path(strPath);

    // A missing section leaves its fields as they were before the read; a missing element inside a
    // present section takes the default given to IntOf, or an empty string.
    if (const rapidxml::xml_node<>* general = Child(root, "General")) {
        set_macro_id(TextOf(general, "MacroID"));
        set_macro_name(TextOf(general, "MacroName"));
        set_macro_desc(TextOf(general, "MacroDesc"));
        set_enable(IntOf(general, "Enable", 0) != 0);
        set_run_once(IntOf(general, "RunOnce", 0) != 0);
        set_auto_run(IntOf(general, "AutoRun", 0));
    }
    if (const rapidxml::xml_node<>* hotkey = Child(root, "Hotkey")) {
        set_begin_hotkey(static_cast<uint32_t>(IntOf(hotkey, "BeginHotkey", 0)));
        set_begin_hotkey_mod(static_cast<uint32_t>(IntOf(hotkey, "BeginHotkeyMod", 0)));
        set_pause_hotkey(static_cast<uint32_t>(IntOf(hotkey, "PauseHotkey", 0)));
        set_pause_hotkey_mod(static_cast<uint32_t>(IntOf(hotkey, "PauseHotkeyMod", 0)));
        set_stop_hotkey(static_cast<uint32_t>(IntOf(hotkey, "StopHotkey", 0)));
        set_stop_hotkey_mod(static_cast<uint32_t>(IntOf(hotkey, "StopHotkeyMod", 0)));
    }
    if (const rapidxml::xml_node<>* repeat = Child(root, "Repeat")) {
        set_repeat_time(static_cast<uint32_t>(IntOf(repeat, "Number", 1)));
        set_repeat_type(static_cast<uint32_t>(IntOf(repeat, "Type", 1)));
    }
    const rapidxml::xml_node<>* script = Child(root, "Script");
    // An empty Script element keeps the previous m_strScript.
    if (script != nullptr && script->first_node() != nullptr)
        m_strScript = ScriptOf(script);

    // A generated id lives only in memory; the file is not rewritten.
    if (macro_id().empty())
        GenerateMacroID();
    GetFileModifyTime(file_path(), m_tLastWriteTime);
    return 1;
}

int CMacroText::WriteFile(std::string strPath)
{
    CDocWriter w;
    rapidxml::xml_node<>* root = w.Element(&w.m_doc, "RVScript");
    // Version 3 is always written, whatever script_syntax_version holds.
    root->append_attribute(w.m_doc.allocate_attribute("SyntaxVersion", "3"));

    rapidxml::xml_node<>* general = w.Element(root, "General");
    w.Element(general, "MacroID", macro_id());
    w.Element(general, "MacroName", macro_name());
    w.Element(general, "MacroDesc", macro_desc());
    w.Number(general, "Enable", enable() ? 1 : 0);
    w.Number(general, "RunOnce", run_once() ? 1 : 0);
    w.Number(general, "AutoRun", auto_run());

    rapidxml::xml_node<>* hotkey = w.Element(root, "Hotkey");
    w.Number(hotkey, "BeginHotkey", begin_hotkey());
    w.Number(hotkey, "BeginHotkeyMod", begin_hotkey_mod());
    w.Number(hotkey, "PauseHotkey", pause_hotkey());
    w.Number(hotkey, "PauseHotkeyMod", pause_hotkey_mod());
    w.Number(hotkey, "StopHotkey", stop_hotkey());
    w.Number(hotkey, "StopHotkeyMod", stop_hotkey_mod());

    rapidxml::xml_node<>* repeat = w.Element(root, "Repeat");
    w.Number(repeat, "Number", repeat_time());
    w.Number(repeat, "Type", repeat_type());

    rapidxml::xml_node<>* script = w.Element(root, "Script");
    for (const std::string& piece : CdataPieces(m_strScript))
        w.Cdata(script, piece);

    std::string strXml;
    // The printer ends the root's line and adds one more line feed.
    rapidxml::print(std::back_inserter(strXml), w.m_doc, 0);

    // Unlike CMacroCode::WriteFile, a given path does not replace file_path.
    const std::string strTarget = strPath.empty() ? file_path() : strPath;
    if (strTarget.empty())
        return 0;
    std::FILE* fp = std::fopen(strTarget.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    bool bOk = std::fwrite(strXml.data(), 1, strXml.size(), fp) == strXml.size();
    bOk = (std::fclose(fp) == 0) && bOk;
    if (!bOk)
        return 0;

    // The time is taken from file_path, not strTarget, so writing to another path records the
    // stored file's time.
    GetFileModifyTime(file_path(), m_tLastWriteTime);
    return 1;
}

std::string CMacroText::GetCacheFilePath()
{
    const std::string& strPath = file_path();
    MD5 md5;
    // The hash covers the path's bytes exactly, so paths that differ only in letter case get
    // different cache names.
    md5.GenerateMD5(reinterpret_cast<unsigned char*>(const_cast<char*>(strPath.data())),
                    static_cast<int>(strPath.size()));
    return g_strLocalPath + "rvc\\" + md5.ToString();
}

}  // namespace VelmarLua
