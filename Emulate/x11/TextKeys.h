// What the posting and the spare keys share about typed text.
#pragma once

#include <cstddef>
#include <string>

// The keysym that types a character, or 0 for characters no key types.
unsigned long CharToKeysym(char32_t c);

// The text a thread announced and has not typed yet, so that keycodes for
// its next characters can be mapped together.
struct SLookAhead
{
    const void* pOwner = nullptr;
    std::u32string strChars;
    size_t nNext = 0;
};

// The calling thread's.
SLookAhead& ThreadLookAhead();
