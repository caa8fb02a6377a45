// The accuracy check's hooks as a program of the system's own, for Windows,
// where a hook starts without a shell and no sh is there to run a script:
//   benchhook reference FOLDER VALUE  sets VALUE on the simulated source
//       (FOLDER/applied) and notes it (FOLDER/references);
//   benchhook output VALUE  prints what a perfect 0 - 10 V output of the
//       range -200 .. 1350 shows at VALUE, then a line that is no number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeLine(const std::string &path, const char *mode, const char *line) {
    std::FILE *file = std::fopen(path.c_str(), mode);
    if (!file)
        return false;
    const bool ok = std::fprintf(file, "%s\n", line) > 0;
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "reference") == 0) {
        const std::string folder = argv[2];
        return writeLine(folder + "/applied", "wb", argv[3]) &&
                               writeLine(folder + "/references", "ab", argv[3])
                       ? 0
                       : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "output") == 0) {
        const double x = std::strtod(argv[2], nullptr);
        std::printf("%.4f\nmore\n", (x + 200) / 1550 * 10);
        return 0;
    }
    std::fprintf(stderr, "usage: benchhook reference FOLDER VALUE | output VALUE\n");
    return 2;
}
