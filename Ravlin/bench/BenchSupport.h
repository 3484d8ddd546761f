// What the editor-window benches share: the scripts they open, the private
// home they run in and the window set up with the engine played by the
// client's request hook.
#pragma once

#include <functional>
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

// Runs body in the editor window, shown and active, in a private home made
// from the mkdtemp pattern (HOME, the XDG folders and the settings there;
// the offscreen platform unless one is set), with the scripts "small" of
// smallRows rows and "rows<n>" for every size, the engine requests answered
// at once and every prompt answered No. Then removes the home and ends the
// process with body's code (1 when the output cannot be flushed). Returns 1
// (after a message) only when the home or the scripts cannot be made.
int RunInWindow(int argc, char** argv, char* pattern, int smallRows, const std::vector<int>& sizes,
                const std::function<int(MainWindow&)>& body);

}  // namespace RavlinBench
