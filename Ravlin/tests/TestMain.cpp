/*
 * Prepares the process before any Qt or settings code runs. A fresh directory under /tmp becomes
 * HOME and holds the XDG config, data and runtime folders, and QSettings is pointed at its config
 * folder. Then one QApplication is made, the resources and global settings are loaded, and every
 * test runs. Afterwards the directory is removed and the process ends through _exit.
 */
#include "TestMain.h"

#include "GlobalSet.h"
#include "Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {
QString g_home;
}

QString TestHome() { return g_home; }

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller chose another one, as the Xvfb tests do.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char pattern[] = "/tmp/ravlin-test-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_home = QString::fromLocal8Bit(pattern);
    QDir(g_home).mkpath(QStringLiteral("config"));
    QDir(g_home).mkpath(QStringLiteral("runtime"));
    // The runtime folder is made readable, writable and searchable by its owner only.
    QFile::setPermissions(g_home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", pattern, 1);
    setenv("XDG_CONFIG_HOME", (g_home + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (g_home + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (g_home + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
    setenv("TZ", "UTC", 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_home + QStringLiteral("/config"));

    QApplication app(argc, argv);
    RavlinInitResources();
    GLOBAL_SET.Update(true);

    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    QDir(g_home).removeRecursively();
    std::cout.flush();
    // A flush that fails turns a passing run into exit code 1, so lost output is not reported as
    // success.
    if (std::fflush(nullptr) != 0 && rc == 0)
        rc = 1;
    // The process-wide records would write the settings into the removed home.
    _exit(rc);
}
