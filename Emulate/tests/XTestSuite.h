// Test helper: a test suite with an Xvfb of its own and the XTest backend
// selected on it for the whole suite. A suite whose server did not come up
// fails each of its tests with the reason: a failure in SetUpTestSuite would
// only have them counted as skipped.
#pragma once

#include "EmuBackend.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

class CXTestSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        s_pServer = new CXvfbServer;
        s_strNoServer.clear();
        if (!s_pServer->Start())
            s_strNoServer = "Xvfb did not start: " + s_pServer->Why();
        else if (!CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, s_pServer->Display()) ||
                 CEmuBackend::Current().GetType() != CEmuBackend::BACKEND_TYPE_XTEST)
            s_strNoServer = "the XTest backend could not be selected on " + s_pServer->Display();
    }

    static void TearDownTestSuite()
    {
        CEmuBackend::Shutdown();
        delete s_pServer;
        s_pServer = nullptr;
    }

    // Suites with a SetUp of their own call this first, under
    // ASSERT_NO_FATAL_FAILURE.
    void SetUp() override { ASSERT_TRUE(s_strNoServer.empty()) << s_strNoServer; }

    static inline CXvfbServer* s_pServer = nullptr;
    static inline std::string s_strNoServer;
};
