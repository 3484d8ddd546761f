#pragma once
// An Xvfb of the test's own on a display number it picks itself. The set-up
// installs Xvfb: a server that does not come up fails the program, with Why().

#include <memory>
#include <string>

class CXvfbServer;

class CXvfb {
public:
    // Starts the server; Display() is empty when it did not come up.
    explicit CXvfb(const char* pszScreen = "640x480x24");
    ~CXvfb();
    const std::string& Display() const;
    // Why the server did not come up.
    const std::string& Why() const;

private:
    std::unique_ptr<CXvfbServer> m_pServer;
};
