#pragma once

// Every compiler test runs with the engine folder set to a fresh folder of
// its own, where the capture files are made.

#include <gtest/gtest.h>

#include <string>

#include "CompileListing.h"

namespace VelmarLua {
namespace test {

// The engine folder of the test process.
const std::string& EngineDir();

// Compiles a script text the way the driver does and gives its listing.
std::string Listing(const std::string& strScript, bool bDebug = false);

// Files in the engine folder whose name begins with the prefix.
int CountFiles(const std::string& strPrefix);

} // namespace test
} // namespace VelmarLua
