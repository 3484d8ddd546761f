// Virtual key codes of the script commands (numbered by key position on
// the US ANSI keyboard) to X keysyms.
#pragma once

// The keysym of a virtual key code, or 0 when no X key stands for it (the
// codes of no key).
unsigned long MacKeyCodeToKeysym(unsigned short nKeyCode);
