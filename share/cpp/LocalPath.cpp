#include <string>

// Kept in a file of its own: a program that defines it itself links its own.
std::string g_strLocalPath;
