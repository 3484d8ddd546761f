// Compile-message captures that killed engines left beside them.
#ifndef RVSERVER_STALECAPTURES_H
#define RVSERVER_STALECAPTURES_H

#include <string>
#include <vector>

namespace RVServer {

// Removes the "mrv_err_file" captures in the folders a compile puts them in
// (the engine folder, then the temporary folder) that no live compile holds
// and that are not brand new; returns how many went.
unsigned int RemoveDeadCaptures();
// The same over the given folders, each with its trailing "/".
unsigned int RemoveDeadCaptures(const std::vector<std::string>& vecFolders);

}  // namespace RVServer

#endif
