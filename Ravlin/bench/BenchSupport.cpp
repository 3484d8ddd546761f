/*
 * Runs the editor-window benches inside a throwaway home. RunInWindow calls MakeHome first,
 * because the environment it sets must be in place before QApplication is built. It then calls
 * SetUpEditor to stub engine requests and prompts, writes the scripts with ScriptOf, and opens the
 * main window for the body. Choose and ResidentKb are what the body uses to drive and measure that
 * window. The process always ends through _exit once a home has been made, so RunInWindow returns
 * only on a setup failure.
 */
#include "BenchSupport.h"

#include "CheckedIo.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "Resources.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace RavlinBench {

namespace {

bool WriteScript(const QString& folder, const std::string& name, const std::string& script) {
    VelmarLua::CMacroText text;
    text.GenerateMacroID();
    text.set_macro_name(name);
    text.m_strScript = script;
    // A write counts only when WriteFile returns exactly 1; the file is named after the script
    // plus ".RVS", encoded for the file system.
    return text.WriteFile(QFile::encodeName(folder + QString::fromStdString(name) + QStringLiteral(".RVS"))
                              .toStdString()) == 1;
}

// mkdtemp rewrites the XXXXXX of pattern in place, so the caller's buffer holds the real folder
// afterwards; an empty result means it could not be made.
QString MakeHome(char* pattern) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LOG_LEVEL", "1");
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return QString();
    }
    const QString home = QString::fromLocal8Bit(pattern);
    QDir(home).mkpath(QStringLiteral("config"));
    QDir(home).mkpath(QStringLiteral("runtime"));
    // Qt expects the runtime folder to be accessible by its owner only, which is mode 0700 here.
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", pattern, 1);
    setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
    // Settings written by the editor land in the private config folder instead of the real user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/config"));
    return home;
}

void SetUpEditor() {
    RavlinInitResources();
    GLOBAL_SET.Update(true);
    // Every engine request is answered with 0 at once, without an engine being contacted.
    RVClient::CRVRunHelper::GetInstance().SetRequestHook(
        [](unsigned char, const google::protobuf::Message&, google::protobuf::Message*) { return 0; });
    // Any prompt is answered No immediately, so no modal box waits for input during a run.
    CPromptBox::SetHook([](const SPrompt&) {
        SPromptAnswer answer;
        answer.nResult = QMessageBox::No;
        return answer;
    });
}

bool WriteScripts(const QString& home, const char* pattern, int smallRows, const std::vector<int>& sizes) {
    const QString folder = home + QStringLiteral("/Documents/Ravlin/Script/");
    QDir().mkpath(folder);
    bool written = WriteScript(folder, "small", ScriptOf(smallRows));
    // After the first failed write the && short-circuits and no further scripts are written.
    for (int n : sizes)
        written = written && WriteScript(folder, "rows" + std::to_string(n), ScriptOf(n));
    if (!written)
        VoveDer::PrintTo(stderr, "cannot write the scripts under %s\n", pattern);
    return written;
}

}  // namespace

// Counts table rows, not loop turns; the loop case adds three rows at once, so the total is
// exactly n. For example, n=7 gives i=0..5 as single rows, then at i=6 row+2=8 is not below 7, so
// one Delay closes it at 7 rows.
std::string ScriptOf(int n) {
    std::string text;
    int row = 0;
    for (int i = 0; row < n; ++i) {
        switch (i % 8) {
        case 0:
            text += "MoveTo " + std::to_string(i % 1280) + ", " + std::to_string((i * 7) % 800) + "\n";
            break;
        case 1:
            text += "LeftClick " + std::to_string(1 + i % 3) + "\n";
            break;
        case 2:
            text += "Delay " + std::to_string(10 + i % 500) + "\n";
            break;
        case 3:
            text += std::string("KeyPress \"") + static_cast<char>('A' + i % 26) + "\", 1\n";
            break;
        case 4:
            text += "SayString \"line " + std::to_string(i) + "\"\n";
            break;
        case 5:
            text += "KeyGroup \"Ctrl+" + std::string(1, static_cast<char>('A' + i % 26)) + "\"\n";
            break;
        case 6:
            // Only when three rows still fit; row gains 2 here and 1 below, for the For, Delay and
            // Next lines.
            if (row + 2 < n) {
                text += "For i = 1 To " + std::to_string(1 + i % 9) + "\nDelay 5\nNext\n";
                row += 2;
            } else {
                text += "Delay 5\n";
            }
            break;
        default:
            text += "MessageBox \"box " + std::to_string(i) + "\"\n";
            break;
        }
        ++row;
    }
    return text;
}

// atol skips the spaces after "VmRSS:" and stops at " kB"; -1 when the file or the line is absent.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Matches on column 1, which must hold an item in every row; with no match the selection is left
// as it was.
void Choose(MainWindow& main, const std::string& name) {
    QTableWidget* list = main.ui->tableWidgetScript;
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 1)->text() == QString::fromStdString(name))
            list->selectRow(row);
}

int RunInWindow(int argc, char** argv, char* pattern, int smallRows, const std::vector<int>& sizes,
                const std::function<int(MainWindow&)>& body) {
    const QString home = MakeHome(pattern);
    if (home.isEmpty())
        return 1;

    QApplication app(argc, argv);
    SetUpEditor();
    if (!WriteScripts(home, pattern, smallRows, sizes))
        return 1;

    int rc = 0;
    {
        // Loaded only after WriteScripts, so the scripts written above are on disk when it runs.
        MACRO_MGR.Load();
        MainWindow main(nullptr);
        GLOBAL_VAL.m_pMainWnd = &main;
        main.resize(1000, 700);
        main.show();
        emit main.signalActive();
        rc = body(main);
        GLOBAL_VAL.m_pMainWnd = nullptr;
    }
    QDir(home).removeRecursively();
    // The process-wide records would write the settings into the removed home.
    if (std::fflush(stdout) != 0)
        rc = 1;
    _exit(rc);
}

}  // namespace RavlinBench
