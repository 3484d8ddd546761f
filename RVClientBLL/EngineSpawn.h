#pragma once
// Starts a program detached from this process: no shell is involved, the
// arguments reach it exactly as given, it inherits standard output, and it is
// never this process's child (so it needs no reaping and outlives us).

#include <string>
#include <vector>

namespace RVClient {

// argv[0] is the program path itself. False when the program cannot be
// started (not executable, or the process could not be forked).
bool SpawnDetached(const std::string& strPath, const std::vector<std::string>& args);

}  // namespace RVClient
