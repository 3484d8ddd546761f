#pragma once

#include <string>

// The virtual key code of a key name (letter case of the name does not
// count), or 0 when no key has that name. The name ends at its first zero
// byte and is not trimmed.
unsigned short String2KeyCode(std::string strName);

// One row of the key-name table.
struct SKeyName
{
    const char* m_pName;
    unsigned short m_nKeyCode;
};

// The whole table, for tests and listings.
const SKeyName* KeyNameTable(unsigned int& nCount);
