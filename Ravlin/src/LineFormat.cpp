#include "LineFormat.h"

#include <cctype>

namespace LineFormat {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads an optional sign and digits; the value wraps to 32 bits like the C
// library's conversions into a 32-bit variable.
bool ReadNumber(const std::string& line, size_t& pos, int32_t& value) {
    while (pos < line.size() && IsSpace(line[pos]))
        ++pos;
    bool negative = false;
    size_t p = pos;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
        negative = line[p] == '-';
        ++p;
    }
    if (p >= line.size() || !std::isdigit(static_cast<unsigned char>(line[p])))
        return false;
    uint64_t n = 0;
    bool saturated = false;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
        const uint64_t digit = static_cast<uint64_t>(line[p] - '0');
        if (n > (UINT64_MAX - digit) / 10)
            saturated = true;
        else
            n = n * 10 + digit;
        ++p;
    }
    if (saturated)
        n = UINT64_MAX;
    if (negative)
        n = 0 - n;
    value = static_cast<int32_t>(static_cast<uint32_t>(n));
    pos = p;
    return true;
}

}  // namespace

std::vector<int32_t> Scan(const std::string& line, const std::string& pattern, const std::string& quoted) {
    std::vector<int32_t> values;
    size_t pos = 0;
    bool matching = true;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char kind = pattern[++i];
            if (kind == 'q') {
                if (matching && line.compare(pos, quoted.size(), quoted) == 0)
                    pos += quoted.size();
                else
                    matching = false;
                continue;
            }
            int32_t value = 0;
            if (matching && !ReadNumber(line, pos, value))
                matching = false;
            values.push_back(matching ? value : 0);
            continue;
        }
        if (!matching)
            continue;
        if (c == ' ') {
            while (pos < line.size() && IsSpace(line[pos]))
                ++pos;
        } else if (pos < line.size() && line[pos] == c) {
            ++pos;
        } else {
            matching = false;
        }
    }
    return values;
}

std::string Quoted(const std::string& line) {
    const size_t first = line.find('"');
    if (first == std::string::npos)
        return line;
    const size_t last = line.rfind('"');
    if (last == first)
        return line.substr(first + 1);
    return line.substr(first + 1, last - first - 1);
}

std::string QuoteText(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        quoted += c;
        if (c == '"' || c == '\\')
            quoted += c;
    }
    return quoted;
}

namespace {

// One element of a line's quoted text as the lexer reads it, starting at i
// of inner (the text followed by the closing quote, which ends at end): its
// length, the one character the editor shows for it, and whether it is a
// backslash the language reads as an escape of the next character though the
// editor shows it as it stands.
size_t NextElement(const std::string& inner, size_t i, size_t end, char& shown, bool& lone) {
    const char c = inner[i];
    const char next = inner[i + 1];
    lone = false;
    shown = c;
    if (c == '"' && next == '"' && i + 1 < end)
        return 2;
    if (c == '\\' && next == '\\')
        return 2;
    if (c == '\\' && next == '"') {
        // The lexer's rule: by the number of quotes that follow and whether
        // the line ends after them, the pair is a quote, or the backslash
        // stands alone and the quotes pair up.
        size_t k = 0;
        while (i + 2 + k < inner.size() && inner[i + 2 + k] == '"')
            ++k;
        const bool lineEnd = i + 2 + k == inner.size();
        if ((k % 2 == 0) != lineEnd) {
            shown = '"';
            return 2;
        }
    }
    lone = c == '\\';
    return 1;
}

}  // namespace

std::string UnquoteText(const std::string& line) {
    // The text as the lexer sees it: followed by the closing quote and the
    // line's end.
    const std::string inner = Quoted(line) + '"';
    const size_t end = inner.size() - 1;
    std::string text;
    text.reserve(end);
    char shown = 0;
    bool lone = false;
    for (size_t i = 0; i < end;) {
        i += NextElement(inner, i, end, shown, lone);
        text += shown;
    }
    return text;
}

bool HasLoneBackslash(const std::string& line) {
    const std::string inner = Quoted(line) + '"';
    const size_t end = inner.size() - 1;
    char shown = 0;
    bool lone = false;
    for (size_t i = 0; i < end;) {
        i += NextElement(inner, i, end, shown, lone);
        if (lone)
            return true;
    }
    return false;
}

std::string DoubleLoneBackslashes(const std::string& line) {
    const size_t first = line.find('"');
    if (first == std::string::npos)
        return line;
    const size_t last = line.rfind('"');
    const std::string inner = Quoted(line) + '"';
    const size_t end = inner.size() - 1;
    std::string doubled = line.substr(0, first + 1);
    char shown = 0;
    bool lone = false;
    for (size_t i = 0, n = 0; i < end; i += n) {
        n = NextElement(inner, i, end, shown, lone);
        doubled.append(inner, i, n);
        if (lone)
            doubled += '\\';
    }
    if (last != first)
        doubled.append(line, last, std::string::npos);
    return doubled;
}

}  // namespace LineFormat
