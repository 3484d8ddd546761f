#pragma once
// The editor's start-up steps that the tests also drive.

#include <QLocale>

class QTranslator;

// Finds the editor's folder and has the engine started next to it; false when
// the engine could not be reached.
bool StartServer();

// Loads ":/lang/Ravlin_<locale>.qm" and installs it when it loads. Qt's own
// Chinese translation is installed beside it whatever the locale, as the
// editor's texts are Chinese in any case.
bool InstallTranslation(const QLocale& locale);

// Installs Qt's Chinese translation (qtbase_zh_CN.qm from Qt's translation
// folder) once; false when it is not there.
bool InstallQtTranslation();

// How long start-up waits for the engine, from the settings store
// ("Engine/StartWait", milliseconds; default 10 s).
unsigned EngineStartWait();

// SIGTERM and SIGINT end the event loop normally, so the editor still
// unregisters from the engine and writes its settings.
void QuitOnTerminationSignals();
// A termination signal has arrived (also one that came before the event loop).
bool TerminationRequested();
