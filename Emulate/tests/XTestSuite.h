// Test helper: a test suite with an Xvfb of its own and the XTest backend
// selected on it for the whole suite.
#pragma once

#include "EmuBackend.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

class CXTestSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        s_pServer = new CXvfbServer;
        ASSERT_TRUE(s_pServer->Start()) << "Xvfb did not start";
        ASSERT_TRUE(CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, s_pServer->Display()));
        ASSERT_EQ(CEmuBackend::Current().GetType(), CEmuBackend::BACKEND_TYPE_XTEST);
    }

    static void TearDownTestSuite()
    {
        CEmuBackend::Shutdown();
        delete s_pServer;
        s_pServer = nullptr;
    }

    static inline CXvfbServer* s_pServer = nullptr;
};
