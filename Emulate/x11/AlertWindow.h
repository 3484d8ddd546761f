// A modal alert window with one button.
#pragma once

#include <string>

// Shows the header and the UTF-8 message on strDisplay and returns when the
// user dismisses the window (its button, Return, Escape or closing it).
// False when no window could be shown.
bool ShowAlertWindow(const std::string& strDisplay, const std::string& strHeader,
                     const std::string& strMessage);
