#pragma once
// Reading script lines: the scanf-like number patterns and the quoted text.

#include <cstdint>
#include <string>
#include <vector>

namespace LineFormat {

struct SField {
    bool bSigned;    // "%d" (true) or "%u"
    int32_t nValue;  // 0 when the matching does not get to it
};

// Matches pattern against the start of line: a blank matches any run of
// white space (also none), "%u" and "%d" skip white space and read an
// optional sign and digits, every other character must match exactly, and
// "%q" stands for the literal text given in quoted (never a pattern). Stops
// at the first mismatch. The numbers are returned in pattern order.
std::vector<int32_t> Scan(const std::string& line, const std::string& pattern, const std::string& quoted = std::string());

// The characters between the first and the last double quote; with one quote
// the text after it, with none the whole line.
std::string Quoted(const std::string& line);

// A text as a string of the script language: every double quote and every
// backslash doubled. Text with neither stays as it is.
std::string QuoteText(const std::string& text);
// The text of a line: Quoted, then a doubled double quote, a doubled
// backslash and a backslash before a double quote each read as the one
// character the language makes of them. Any other backslash is kept as it
// stands: the editor never writes one (see HasLoneBackslash).
std::string UnquoteText(const std::string& line);
// Whether the quoted text of a line holds a backslash that the language reads
// as an escape of the character after it, while UnquoteText (and so the row)
// shows it as it stands: any backslash but a doubled one or one the lexer
// reads with a quote.
bool HasLoneBackslash(const std::string& line);
// The line with each such backslash doubled, so that it reads as the row
// shows it; the rest of the line stays as it is.
std::string DoubleLoneBackslashes(const std::string& line);

}  // namespace LineFormat
