#pragma once

#include <string>

namespace VelmarLua {

// An import name comes from script text and names a file relative to the
// engine folder. It is taken only when it is relative, has no backslash and
// no ".." part, and the regular file it names lies inside the folder once
// links are followed. Nothing else is read for an import.
bool IsImportFileInFolder(const std::string& strFolder, const std::string& strFile);

} // namespace VelmarLua
