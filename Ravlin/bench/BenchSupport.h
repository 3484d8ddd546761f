// What the editor-window benches share: the scripts they open, the private
// home they run in and the window set up with the engine played by the
// client's request hook.
#pragma once

#include <QString>

#include <string>
#include <vector>

class MainWindow;

namespace RavlinBench {

// A recorded-looking script of n table rows: every kind of line, the values
// varying from line to line.
std::string ScriptOf(int n);

// The resident size of this process in kB, -1 if unknown.
long ResidentKb();

// Selects the script of that name in the window's list.
void Choose(MainWindow& main, const std::string& name);

// Points HOME, the XDG folders and the settings into a fresh folder made from
// the mkdtemp pattern (which receives the name) and picks the offscreen
// platform unless one is set. Returns the folder, empty (after a message) if
// it cannot be made.
QString MakeHome(char* pattern);

// After the application is made: its resources and settings, the engine
// requests answered at once, every prompt answered No.
void SetUpEditor();

// Writes a script "small" of smallRows rows and "rows<n>" for every size into
// the scripts folder under home; false (after a message naming pattern) if
// one cannot be written.
bool WriteScripts(const QString& home, const char* pattern, int smallRows, const std::vector<int>& sizes);

// Shows the window (made after the scripts are loaded), made active.
void ShowWindow(MainWindow& main);

}  // namespace RavlinBench
