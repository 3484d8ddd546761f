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
    bool ok = std::fprintf(f, "%ld\n", static_cast<long>(getppid())) >= 0;
    for (int i = 0; i < argc; ++i)
        ok = std::fprintf(f, "%s\n", argv[i]) >= 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), out) == 0 ? 0 : 1;
}
