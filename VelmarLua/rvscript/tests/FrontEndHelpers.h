// Runs one parse and captures what it writes to standard error.
#ifndef RVSCRIPT_TESTS_FRONT_END_HELPERS_H
#define RVSCRIPT_TESTS_FRONT_END_HELPERS_H

#include <string>

struct ParseOutcome
{
    std::string tree;   // PrintSyntaxTree of the result ("NULL" for none)
    std::string errors; // the error lines, as written
};

ParseOutcome ParseText(const std::string &text, int mode = 0);

#endif
