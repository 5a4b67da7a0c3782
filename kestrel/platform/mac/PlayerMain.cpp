// Entry point of the standalone player.
#include <cstdio>
#include <cstring>

namespace {

const char kVersion[] = "32.0.0.371";

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "Usage: kestrel-player [options] [movie.swf | URL]\n"
                 "\n"
                 "Options:\n"
                 "  --help      show this help and exit\n"
                 "  --version   show the player version and exit\n");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrel Player %s\n", kVersion);
            return 0;
        }
    }
    std::fprintf(stderr, "kestrel-player: this build cannot open movies yet\n");
    PrintUsage(stderr);
    return 2;
}
