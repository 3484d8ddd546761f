#pragma once
// An Xvfb of the test's own on a display number it picks itself.

#include <string>

#include <sys/types.h>

class CXvfb {
public:
    // Starts the server; Display() is empty when it did not come up.
    explicit CXvfb(const char* pszScreen = "640x480x24");
    ~CXvfb();
    const std::string& Display() const { return m_strDisplay; }

private:
    pid_t m_pid = 0;
    std::string m_strDisplay;
};
