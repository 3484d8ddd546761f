#include "X11Display.h"

#include <X11/Xlib.h>

#include <mutex>

#include "Logger.h"

namespace {

int LogXError(Display* pDisplay, XErrorEvent* pError)
{
    char text[256] = {0};
    XGetErrorText(pDisplay, pError->error_code, text, sizeof(text) - 1);
    RVLOG_WARN("X error %d (%s), request %d.%d", pError->error_code, text, pError->request_code,
               pError->minor_code);
    return 0;
}

int LogXIOError(Display* /*pDisplay*/)
{
    RVLOG_ERROR("X connection lost");
    return 0;
}

void MarkBroken(Display* /*pDisplay*/, void* pUserData)
{
    static_cast<std::atomic<bool>*>(pUserData)->store(true);
}

}  // namespace

struct _XDisplay* X11OpenDisplay(const std::string& strDisplay, std::atomic<bool>* pBroken)
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        XInitThreads();
        XSetErrorHandler(LogXError);
        XSetIOErrorHandler(LogXIOError);
    });
    Display* pDisplay = XOpenDisplay(strDisplay.empty() ? nullptr : strDisplay.c_str());
    if (pDisplay && pBroken)
        XSetIOErrorExitHandler(pDisplay, MarkBroken, pBroken);
    return pDisplay;
}
