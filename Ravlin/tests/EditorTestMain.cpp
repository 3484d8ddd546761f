/*
 * Runs the in-process editor tests. It can start a private Xvfb, makes a temporary home whose
 * config and runtime directories the environment and QSettings point at, and runs RUN_ALL_TESTS
 * inside one QApplication. The home is then removed and the process ends with _exit.
 */
#include "EditorTestMain.h"

#include "GlobalSet.h"
#include "Resources.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
QString g_home;
}

QString EditorTestHome() { return g_home; }

void RunEditorTests(int argc, char** argv, const char* pszTag, TEST_DISPLAY eDisplay) {
    testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no display or home, so it exits before either is made.
    if (testing::GTEST_FLAG(list_tests))
        std::exit(RUN_ALL_TESTS());
    // The engine, started detached, is adopted by this process when its
    // intermediate parent leaves, so its exit code can be collected.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::unique_ptr<CXvfb> xvfb;
    if (eDisplay == TEST_DISPLAY_XVFB) {
        xvfb = std::make_unique<CXvfb>("1600x1000x24");
        if (xvfb->Display().empty()) {
            (void)std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb->Why().c_str());
            std::exit(1);
        }
    }
    std::string pattern = "/tmp/ravlin-" + std::string(pszTag) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::exit(1);
    g_home = QString::fromLocal8Bit(pattern.c_str());
    QDir(g_home).mkpath(QStringLiteral("config"));
    QDir(g_home).mkpath(QStringLiteral("runtime"));
    // The runtime directory is made accessible to its owner only.
    QFile::setPermissions(g_home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").toLocal8Bit().constData(), 1);
    setenv("TZ", "UTC", 1);
    if (xvfb) {
        setenv("DISPLAY", xvfb->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("RV_INPUT_BACKEND");
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // With no display the engine records its input, as the recorder backend setting asks.
        setenv("RV_INPUT_BACKEND", "recorder", 1);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_home + QStringLiteral("/config"));
    int rc;
    {
        QApplication app(argc, argv);
        RavlinInitResources();
        GLOBAL_SET.Update(true);
        rc = RUN_ALL_TESTS();
    }
    QDir(g_home).removeRecursively();
    xvfb.reset();
    // A failed flush turns a passing run into exit code 1.
    if (std::fflush(nullptr) != 0 && rc == 0)
        rc = 1;  // the results did not all get out
    // The process-wide records would write the settings into the removed home.
    _exit(rc);
}
