// UTF-8 helpers shared by the input synthesis, the alert boxes, the native
// commands and the compilers' messages.
#pragma once

#include <cstddef>
#include <string>

namespace Utf8 {

// Decodes one well-formed sequence at text[i]. Returns its length (1 to 4)
// and sets c, or 0 when the bytes there are not a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF are not).
inline size_t DecodeOne(const std::string& text, size_t i, char32_t& c)
{
    const size_t n = text.size();
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        c = b0 & 0x07;
    } else
        return 0;
    if (i + len > n)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

inline bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace Utf8

// The code points of a UTF-8 text; bytes that start no well-formed sequence
// are skipped.
inline std::u32string Utf8ToCodePoints(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        size_t len = Utf8::DecodeOne(text, i, c);
        if (len == 0) {
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

inline void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text with every byte that starts no well-formed sequence replaced by
// U+FFFD.
inline std::string Utf8Sanitize(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        size_t len = Utf8::DecodeOne(text, i, c);
        if (len == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

// What a cut does in a run of more than three continuation bytes, which no
// well-formed text has.
enum class EUtf8Malformed
{
    KEEP_BYTES,  // the cut stays at the limit, inside the run
    DROP_RUN,    // the cut goes back before the whole run
};

// The longest prefix of at most nMaxBytes bytes that does not end inside a
// multi-byte sequence.
inline std::string Utf8CutAt(const std::string& text, size_t nMaxBytes, EUtf8Malformed eMalformed)
{
    if (text.size() <= nMaxBytes)
        return text;
    // Step back over the continuation bytes to the start of the sequence
    // that the cut would split (a sequence has at most three).
    size_t cut = nMaxBytes;
    while (cut > 0 && Utf8::IsContinuation(text[cut]) &&
           (eMalformed == EUtf8Malformed::DROP_RUN || nMaxBytes - cut < 3))
        --cut;
    if (eMalformed == EUtf8Malformed::KEEP_BYTES && Utf8::IsContinuation(text[cut]))
        cut = nMaxBytes;
    return text.substr(0, cut);
}

// Drops an incomplete multi-byte sequence left at the end of a text that
// was cut by someone else (a fixed-size buffer).
inline void TrimUtf8Tail(std::string& strText)
{
    size_t n = strText.size();
    size_t nLead = n;
    while (nLead > 0 && Utf8::IsContinuation(strText[nLead - 1]) && n - nLead < 3)
        --nLead;
    if (nLead == 0)
        return;
    unsigned char c = static_cast<unsigned char>(strText[nLead - 1]);
    size_t nWant = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                        : (c & 0xF8) == 0xF0   ? 4
                                                               : 1;
    if (nWant > 1 && n - (nLead - 1) < nWant)
        strText.resize(nLead - 1);
}
