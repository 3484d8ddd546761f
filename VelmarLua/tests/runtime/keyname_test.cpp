// Every key name to its virtual key code.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KeyNameTable.h"

namespace {

// clang-format off
const std::vector<std::pair<std::string, unsigned short>> EXPECTED = {
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
    {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32},
    {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
    {"1", 18}, {"!", 18}, {"2", 19}, {"@", 19}, {"3", 20}, {"#", 20}, {"4", 21}, {"$", 21}, {"5", 23},
    {"%", 23}, {"6", 22}, {"^", 22}, {"7", 26}, {"&", 26}, {"8", 28}, {"*", 28}, {"9", 25}, {"(", 25},
    {"0", 29}, {")", 29},
    {"=", 24}, {"+", 24}, {"-", 27}, {"_", 27}, {"]", 30}, {"}", 30}, {"[", 33}, {"{", 33}, {"'", 39},
    {"\"", 39}, {";", 41}, {":", 41}, {"\\", 42}, {"|", 42}, {",", 43}, {"<", 43}, {"/", 44}, {"?", 44},
    {".", 47}, {">", 47}, {"`", 50}, {"~", 50},
    {"RETURN", 36}, {"TAB", 48}, {"SPACE", 49}, {"DEL", 51}, {"ESCAPE", 53}, {"CTRL", 55}, {"SHIFT", 56},
    {"CAPSLOCK", 57}, {"OPTION", 58}, {"META", 59}, {"RIGHTSHIFT", 60}, {"RIGHTOPTION", 61},
    {"RIGHTCONTROL", 62}, {"FUNCTION", 63}, {"CLEAR", 71}, {"VolumeUp", 72}, {"VolumeDown", 73},
    {"Mute", 74}, {"HELP", 114}, {"HOME", 115}, {"PGUP", 116}, {"DELETE", 117}, {"END", 119},
    {"PGDOWN", 121},
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
    {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90},
    {"NUM+0", 82}, {"NUM+1", 83}, {"NUM+2", 84}, {"NUM+3", 85}, {"NUM+4", 86}, {"NUM+5", 87},
    {"NUM+6", 88}, {"NUM+7", 89}, {"NUM+8", 91}, {"NUM+9", 92}, {"NUM+.", 65}, {"NUM+*", 67},
    {"NUM++", 69}, {"NUM+/", 75}, {"NUM+ENTER", 76}, {"NUM+-", 78}, {"NUM+=", 81},
    {"NUM+LEFT", 123}, {"NUM+RIGHT", 124}, {"NUM+DOWN", 125}, {"NUM+UP", 126},
};
// clang-format on

std::string Upper(std::string s)
{
    // Casting to unsigned char keeps bytes above 0x7F from reaching toupper as negative values,
    // which it does not accept.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    // Casts to unsigned char for the same reason as in Upper.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(KeyNameTest, EveryNameInAnyCase)
{
    // The table has 133 rows, but each shifted symbol shares its base key's code. Ten digit pairs
    // and eleven symbol pairs give 21 repeats, so 133 − 21 = 112 distinct codes.
    ASSERT_EQ(EXPECTED.size(), 133u);
    std::set<unsigned short> codes;
    for (const auto& row : EXPECTED)
    {
        // Each name is tried as written, upper-cased and lower-cased, and all three must give the
        // same code, so matching ignores case.
        EXPECT_EQ(String2KeyCode(row.first), row.second) << row.first;
        EXPECT_EQ(String2KeyCode(Upper(row.first)), row.second) << row.first;
        EXPECT_EQ(String2KeyCode(Lower(row.first)), row.second) << row.first;
        codes.insert(row.second);
    }
    EXPECT_EQ(codes.size(), 112u);
    unsigned int nCount = 0;
    // KeyNameTable reports through nCount one entry for each row above.
    KeyNameTable(nCount);
    EXPECT_EQ(nCount, 133u);
}

// Names must match whole: added spaces, short forms and names outside the table give 0, which is
// also the code of "a". The string with an embedded NUL still gives TAB's code, so the lookup
// stops at the NUL.
TEST(KeyNameTest, UnknownNamesGiveZero)
{
    // clang-format off
    const std::vector<std::pair<std::string, unsigned short>> cases = {
        {"A", 0},      {"Return", 36},  {"esc", 0},        {"ENTER", 0},    {"ctrl", 55}, {"meta", 59},
        {"DEL", 51},   {"DELETE", 117}, {"NUM+UP", 126},   {"UP", 0},       {"", 0},      {" a", 0},
        {"RETURN ", 0}, {"Shift", 56},  {"Ctrl", 55},      {"Meta", 59},    {"Alt", 0},   {"volumeup", 72},
        {"VOLUMEUP", 72}, {std::string("TAB\0x", 5), 48}, {"\xC3\xA9", 0},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(String2KeyCode(c.first), c.second) << c.first;
}

} // namespace
