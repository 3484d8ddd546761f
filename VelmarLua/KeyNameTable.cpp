/*
 * Maps key names to virtual key codes through a fixed table, ignoring ASCII letter case. On the
 * first call of String2KeyCode the table is folded once into a hash map. The map is a
 * function-local static, so it is built only once even when first calls come at the same time.
 * KeyNameTable hands out the raw rows unchanged.
 */
#include "KeyNameTable.h"

#include <cstring>
#include <unordered_map>

namespace {

// Key names to virtual key codes of the US ANSI keyboard. Shifted symbols
// name the key they are on: "!" is the 1 key.
// clang-format off
const SKeyName KEY_NAMES[] = {
    // letters
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7},
    {"c", 8}, {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17}, {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40},
    {"n", 45}, {"m", 46},
    // digits and their symbols
    {"1", 18}, {"!", 18}, {"2", 19}, {"@", 19}, {"3", 20}, {"#", 20}, {"4", 21}, {"$", 21},
    {"5", 23}, {"%", 23}, {"6", 22}, {"^", 22}, {"7", 26}, {"&", 26}, {"8", 28}, {"*", 28},
    {"9", 25}, {"(", 25}, {"0", 29}, {")", 29},
    // punctuation and their symbols
    {"=", 24}, {"+", 24}, {"-", 27}, {"_", 27}, {"]", 30}, {"}", 30}, {"[", 33}, {"{", 33},
    {"'", 39}, {"\"", 39}, {";", 41}, {":", 41}, {"\\", 42}, {"|", 42}, {",", 43}, {"<", 43},
    {"/", 44}, {"?", 44}, {".", 47}, {">", 47}, {"`", 50}, {"~", 50},
    // named keys
    {"RETURN", 36}, {"TAB", 48}, {"SPACE", 49}, {"DEL", 51}, {"ESCAPE", 53}, {"CTRL", 55},
    {"SHIFT", 56}, {"CAPSLOCK", 57}, {"OPTION", 58}, {"META", 59}, {"RIGHTSHIFT", 60},
    {"RIGHTOPTION", 61}, {"RIGHTCONTROL", 62}, {"FUNCTION", 63}, {"CLEAR", 71},
    {"VolumeUp", 72}, {"VolumeDown", 73}, {"Mute", 74}, {"HELP", 114}, {"HOME", 115},
    {"PGUP", 116}, {"DELETE", 117}, {"END", 119}, {"PGDOWN", 121},
    // function keys
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98},
    {"F8", 100}, {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105},
    {"F14", 107}, {"F15", 113}, {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80},
    {"F20", 90},
    // keypad and arrows
    {"NUM+0", 82}, {"NUM+1", 83}, {"NUM+2", 84}, {"NUM+3", 85}, {"NUM+4", 86}, {"NUM+5", 87},
    {"NUM+6", 88}, {"NUM+7", 89}, {"NUM+8", 91}, {"NUM+9", 92}, {"NUM+.", 65}, {"NUM+*", 67},
    {"NUM++", 69}, {"NUM+/", 75}, {"NUM+ENTER", 76}, {"NUM+-", 78}, {"NUM+=", 81},
    {"NUM+LEFT", 123}, {"NUM+RIGHT", 124}, {"NUM+DOWN", 125}, {"NUM+UP", 126},
};
// clang-format on

std::string FoldCase(const char* p)
{
    // Only ASCII A to Z are lowered; every other byte is kept, and the copy stops at the first
    // zero byte because it starts from a char pointer.
    std::string s(p);
    for (char& c : s)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

struct SKeyIndex
{
    std::unordered_map<std::string, unsigned short> m_map;
    SKeyIndex()
    {
        // emplace keeps the first row when two names fold to the same text.
        for (const SKeyName& row : KEY_NAMES)
            m_map.emplace(FoldCase(row.m_pName), row.m_nKeyCode);
    }
};

} // namespace

unsigned short String2KeyCode(std::string strName)
{
    static const SKeyIndex s_index;
    // Example: "Return" folds to "return", which matches the row "RETURN" and gives 36; a name
    // with no row gives 0.
    auto it = s_index.m_map.find(FoldCase(strName.c_str()));
    return it == s_index.m_map.end() ? 0 : it->second;
}

const SKeyName* KeyNameTable(unsigned int& nCount)
{
    // The count comes from the array size, so new rows need no other change.
    nCount = sizeof(KEY_NAMES) / sizeof(KEY_NAMES[0]);
    return KEY_NAMES;
}
