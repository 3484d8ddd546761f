// rvparse [--line] FILE: parses FILE in compile mode (line mode with --line),
// lets the error lines reach standard error and prints the tree on one line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "SyntaxTree.h"
#include "SyntaxTreePrinter.h"

int main(int argc, char **argv)
{
    int mode = RV_PARSE_COMPILE;
    const char *path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--line") == 0)
            mode = RV_PARSE_LINE;
        else if (path == NULL)
            path = argv[i];
        else
            path = "";
    }
    if (path == NULL || *path == '\0') {
        (void)std::fputs("usage: rvparse [--line] FILE\n", stderr); // nowhere else to say it
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        (void)std::fprintf(stderr, "rvparse: cannot read %s\n", path); // nowhere else to say it
        return 2;
    }
    // The front end reads up to the first NUL, as it does for every caller.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    SyntaxTreeContext *context = GenerateSyntaxTree(text.c_str(), mode);
    if (std::fflush(stderr) != 0)
        return 3;
    std::string line = PrintSyntaxTree(context != NULL ? context->tree : NULL);
    std::printf("%s\n", line.c_str());
    CleanupSyntaxTree(context);
    return 0;
}
