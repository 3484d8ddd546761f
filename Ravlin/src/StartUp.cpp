/*
 * Start-up helpers for the editor. EngineStartWait reads the engine's start wait from the settings
 * store, and StartServer passes that wait to the run helper before starting the engine beside the
 * executable. The two translation functions install Qt's Chinese texts once and the editor's own
 * texts per locale. SIGTERM and SIGINT are turned into a normal QCoreApplication::quit through a
 * socket pair: the handler only sets a flag and writes a byte, and a notifier reads it on the GUI
 * thread. TerminationRequested exposes that flag, so a signal that arrives before the event loop
 * starts can still be seen.
 */
#include "StartUp.h"

#include "FileHelper.h"
#include "Logger.h"
#include "RVRunHelper.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSettings>
#include <QTranslator>

extern std::string g_strLocalPath;

unsigned EngineStartWait() {
    QSettings store(QStringLiteral("Dovrak"), QStringLiteral("Ravlin"));
    const QVariant value = store.value(QStringLiteral("Engine/StartWait"));
    if (!value.isValid())
        return RVClient::CRVRunHelper::kDefaultStartWaitMs;
    bool ok = false;
    const unsigned ms = value.toUInt(&ok);
    // An absent key falls back silently; any other bad value warns. For example "abc", "0" and
    // "700000" all give the default, while "2500" gives 2500.
    if (!ok || ms == 0 || ms > 600000) {
        RVLOG_WARN("Engine/StartWait \"%s\" is not a number of milliseconds from 1 to 600000; using %u",
                   qPrintable(value.toString()), RVClient::CRVRunHelper::kDefaultStartWaitMs);
        return RVClient::CRVRunHelper::kDefaultStartWaitMs;
    }
    return ms;
}

bool StartServer() {
    const std::string strExePath = VoveDer::CFileHelper::GetExeFilePath();
    // The global folder is set here as a side effect, and the engine path is that string with
    // "Tamberk" appended directly.
    g_strLocalPath = VoveDer::CFileHelper::GetExePathName();
    const std::string strEnginePath = g_strLocalPath + "Tamberk";
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    // The wait must be set before StartServer for it to apply to this start.
    client.SetStartWait(EngineStartWait());
    return client.StartServer(strEnginePath, strExePath, RVClient::PRODUCT_ID_RAVLIN);
}

bool InstallQtTranslation() {
    // QPointer turns null when the translator dies with its parent application, so a later
    // application gets a fresh install.
    static QPointer<QTranslator> s_installed;
    if (s_installed)
        return true;
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        RVLOG_WARN("Qt's Chinese translation (qtbase_zh_CN.qm) is not in %s; Qt's own buttons stay English",
                   qPrintable(folder));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    s_installed = translator;
    return true;
}

bool InstallTranslation(const QLocale& locale) {
    InstallQtTranslation();
    // Unlike the Qt translator this one has no parent, and once installed it is not deleted here.
    auto* translator = new QTranslator;
    if (translator->load(QStringLiteral(":/lang/Ravlin_%1.qm").arg(locale.name()))) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 0 is written by the signal handler and index 1 is read by the notifier.
int g_signalFds[2] = {-1, -1};
volatile sig_atomic_t g_bTerminate = 0;

// Only a flag store and a write happen here, both usable inside a signal handler; a failed write
// still leaves the flag set.
void OnTerminationSignal(int) {
    g_bTerminate = 1;
    const char byte = 1;
    const ssize_t written = write(g_signalFds[0], &byte, 1);
    (void)written;
}

}  // namespace

void QuitOnTerminationSignals() {
    // Runs once: a second call sees index 0 already open. If socketpair fails, no handler is
    // installed and the signals keep their default action.
    if (g_signalFds[0] != -1 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        // One byte is read per activation; several signals leave several bytes, and each one calls
        // quit again.
        const ssize_t got = read(g_signalFds[1], &byte, 1);
        (void)got;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool TerminationRequested() { return g_bTerminate != 0; }
