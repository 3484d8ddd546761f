#pragma once
// The main of the test programs that run the editor in this process with
// the real engine: a temporary home, the display, and this process as the
// subreaper of the engine it starts, so the engine's exit code can be
// collected.

#include <QString>

enum TEST_DISPLAY {
    TEST_DISPLAY_XVFB,      // an Xvfb of the program's own: input reaches its windows
    TEST_DISPLAY_OFFSCREEN  // no display: the engine records its input
};

// Runs the program's tests with a home made in /tmp under a name with the
// tag, removed afterwards; the exit code of the program. Ends the process.
[[noreturn]] void RunEditorTests(int argc, char** argv, const char* pszTag, TEST_DISPLAY eDisplay);
// The temporary home of RunEditorTests.
QString EditorTestHome();
