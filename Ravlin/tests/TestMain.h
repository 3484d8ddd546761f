#pragma once
// Shared set-up of the editor's widget tests: a temporary home with its own
// settings store and Documents folder, the offscreen platform, one application.

#include <QString>

// The temporary home of this test process.
QString TestHome();
