// Started by the spawn test: writes its parent's pid and its arguments, one
// per line, to the file named by SPAWN_PROBE_OUT.
#include <cstdio>
#include <string>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* out = std::getenv("SPAWN_PROBE_OUT");
    if (!out)
        return 2;
    const std::string tmp = std::string(out) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    std::fprintf(f, "%ld\n", static_cast<long>(getppid()));
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    std::rename(tmp.c_str(), out);
    return 0;
}
