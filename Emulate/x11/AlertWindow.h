// A modal alert window with one button.
#pragma once

#include <string>

// Shows the header and the UTF-8 message on strDisplay and returns when the
// user dismisses the window (its button, Return, Escape or closing it).
// False when no window could be shown. The text is drawn with Xft in the
// fonts that fontconfig finds for its characters, and long lines wrap.
bool ShowAlertWindow(const std::string& strDisplay, const std::string& strHeader,
                     const std::string& strMessage);

// For tests only: the characters of the UTF-8 text that no font on
// strDisplay has, which the alert window draws as "?", in order of
// appearance and each once; empty also when the display cannot be opened.
std::u32string AlertMissingChars(const std::string& strDisplay, const std::string& strText);
