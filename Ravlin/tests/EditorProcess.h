#pragma once
// Runs the built editor as a separate process for end-to-end tests and the
// bench: a temporary home, its output on a pseudo-terminal (so every log
// record arrives at once), and this process as the subreaper of the engine it
// starts, so the engine's exit code can be collected.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// The queue name written after mark in an editor's output (up to the line's
// end); empty when there is none.
std::string QueueNameAfter(const std::string& output, const std::string& mark);

class CEditorProcess {
public:
    // Makes the temporary home with an empty script library.
    CEditorProcess();
    ~CEditorProcess();

    std::string Home() const { return m_strHome; }
    std::string Library() const { return m_strHome + "/Documents/Ravlin/Script/"; }

    // Starts the editor with the given platform (offscreen or xcb) and extra
    // environment entries ("NAME=value").
    bool Start(const std::string& strEditor, const std::string& strPlatform,
               const std::vector<std::string>& env = {});
    // Reads output until a line containing text arrives; false after the bound.
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound);
    // Everything read so far.
    const std::string& Output() const { return m_strOutput; }
    // Ends the editor with SIGTERM (a normal exit) and collects its exit code.
    int Quit(std::chrono::milliseconds bound);
    // Waits for the process pid (an orphan adopted by us) and returns its
    // exit code, or -1 after the bound.
    static int Reap(pid_t pid, std::chrono::milliseconds bound);

    pid_t EditorPid() const { return m_pid; }

private:
    std::string m_strHome;
    std::string m_strOutput;
    int m_nMaster = -1;
    pid_t m_pid = -1;
};
