// Opening X connections for the input synthesis and the alert windows.
// Only files of this folder include X11 headers.
#pragma once

#include <atomic>
#include <string>

struct _XDisplay;

// Opens a connection to strDisplay ("" for $DISPLAY), after the process-wide
// set-up that every connection needs (thread support, an error handler that
// logs in place of ending the process). When the connection breaks later,
// *pBroken becomes true and the process goes on; the caller must not use
// the connection after that. Returns null when no connection can be made.
struct _XDisplay* X11OpenDisplay(const std::string& strDisplay, std::atomic<bool>* pBroken);
