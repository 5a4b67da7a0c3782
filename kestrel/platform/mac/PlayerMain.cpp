// Entry point of the standalone player.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/platform/host/DesktopLeakCheckDefaults.h"
#include "kestrel/platform/mac/FSCommands.h"
#include "kestrel/platform/mac/HeadlessRun.h"
#include "kestrel/platform/mac/LeakReport.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/platform/mac/ProjectorBundle.h"
#include "kestrel/platform/mac/WindowedRun.h"
#include "kestrel/stage3d/Stage3DRuntime.h"

#if defined(KESTREL_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The leak check runs once the window is gone but before exit: at exit the graphics and sound
// libraries end their own threads, and the checker's stop-the-world tracer can crash on a
// thread that is ending. Checked now, the end-of-process check is skipped.
int CheckedForLeaks(int status)
{
#if defined(KESTREL_SANITIZE)
    // The sanitizer may end the process inside this call when it finds leaks, with its own exit
    // code, so the return below is not reached in every case. Builds without KESTREL_SANITIZE only
    // pass the status through.
    __lsan_do_leak_check();
#endif
    return status;
}

// What the developer file asks for once every player is gone.
int AtTheEnd(int status)
{
    // The log folder the traces go to.
    if (std::string preferences; MacFileManager().GetPreferencesFolder(&preferences))
        WriteLeakReport(ProcessConfiguration(), preferences);
    // The run's status goes back unchanged, also when no preferences folder is found and the
    // report is skipped.
    return status;
}

} // namespace

namespace {

const char kVersion[] = "32.0.0.371";

// The stream follows the reason for printing: stdout when help was asked for and main returns 0,
// stderr after a wrong command line and main returns 2.
void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "Usage: kestrel-player [options] [movie.swf | URL]\n"
                 "\n"
                 "Options:\n"
                 "  --headless    play the movie without a window\n"
                 "  --frames N    play N frames (default: with --headless to the last frame,\n"
                 "                in a window until it is closed)\n"
                 "  --capture F   in a window, with --frames: write the frame shown then to F (PNG)\n"
                 "  --verbose     with --headless: print the header and every tag as it runs;\n"
                 "                in a window: name the presenter it draws through\n"
                 "  --trace-input in a window: print every key and mouse event the movie gets\n"
                 "  --input F     with --headless: feed the pointer and key input of script F\n"
                 "                to the movie's scripts (\"FRAME move X Y\", \"FRAME down X Y\", ...)\n"
                 "  --sound-out F with --headless: write the movie's sound to F (WAV, 44.1 kHz stereo)\n"
                 "  --vars TEXT   give the movie the variables of TEXT (\"name=value&name2=value2\",\n"
                 "                URL-encoded) beside those of its URL's query\n"
                 "  --help        show this help and exit\n"
                 "  --version     show the player version and exit\n"
                 "\n"
                 "Given no movie, the player opens a window with the menus to open one (or drop one on\n"
                 "it); a player that carries its own (<prefix>/share/kestrel-player/movie.swf beside\n"
                 "<prefix>/bin/kestrel-player) plays that one.\n");
}

// Reads a whole decimal count from 0 to 1000000000 and writes it only on success. "12" gives 12,
// while "12x" fails because the parse stops at the x, and "" fails on its first character.
bool ParseCount(const char* text, int* value)
{
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so a value left by an earlier
    // call would reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The upper limit keeps the cast to int lossless. Negative counts are refused because main
    // reads a negative frame count as --frames not given.
    if (!*text || *end || errno || v < 0 || v > 1000000000)
        return false;
    *value = int(v);
    return true;
}

} // namespace

// Reads the arguments, settles which movie to play, checks that the options fit together and then
// starts one of the two runs. A wrong command line returns 2 before anything is played; otherwise
// the exit code is the run's status.
int main(int argc, char** argv)
{
    // Every player embeds the content debugger's agent, and serves the stage's GPU layers.
    InstallPlayerDebugger();
    kestrel_stage3d::RegisterStage3D();
    HeadlessOptions options;
    std::string capture;
    bool headless = false;
    bool traceInput = false;
    // Arguments are taken from left to right, so --help or --version answers at once and hides
    // mistakes that come after it, and a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrel Player %s\n", kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--trace-input") == 0) {
            traceInput = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            options.verbose = true;
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            // The bound is tested first so that a trailing --frames reads no missing argument. The
            // index moves past the count only once it has parsed.
            if (i + 1 >= argc || !ParseCount(argv[i + 1], &options.frames)) {
                std::fprintf(stderr, "kestrel-player: --frames needs a frame count\n");
                return 2;
            }
            ++i;
        } else if (std::strcmp(argv[i], "--input") == 0) {
            // An empty name is refused here because an empty inputScript means further down that
            // the option was not given.
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "kestrel-player: --input needs a file name\n");
                return 2;
            }
            options.inputScript = argv[++i];
        } else if (std::strcmp(argv[i], "--sound-out") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "kestrel-player: --sound-out needs a file name\n");
                return 2;
            }
            options.soundOut = argv[++i];
        } else if (std::strcmp(argv[i], "--vars") == 0) {
            // Only a missing argument is an error here; unlike the file names, the text may be
            // empty.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrel-player: --vars needs a text\n");
                return 2;
            }
            options.pageVariables = argv[++i];
        } else if (std::strcmp(argv[i], "--capture") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "kestrel-player: --capture needs a file name\n");
                return 2;
            }
            capture = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            // This branch has to follow the known options. It takes just arguments with two
            // leading dashes, so "-x" goes on to be read as the movie.
            std::fprintf(stderr, "kestrel-player: unknown option %s\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        } else if (options.movie.empty()) {
            options.movie = argv[i];
        } else {
            std::fprintf(stderr, "kestrel-player: only one movie can be played\n");
            return 2;
        }
    }
    // A program that carries its own movie plays it when given none.
    ProjectorBundle projector;
    // The bundle is looked for only when no movie was named and a window is wanted. The result is
    // kept because the next line fills in options.movie, after which the two cases look alike. A
    // headless run without a movie therefore ends in the error below, even beside a bundle.
    const bool isProjector = options.movie.empty() && !headless && FindProjectorBundle(ExecutableFolder(), &projector);
    if (isProjector) options.movie = projector.movie;
    // Without a movie the window opens empty, with the menus to open one.
    if (options.movie.empty() && headless) {
        std::fprintf(stderr, "kestrel-player: --headless needs a movie\n");
        PrintUsage(stderr);
        return 2;
    }
    // The headless run writes the leak report too, but does not go through CheckedForLeaks.
    if (headless)
        return AtTheEnd(RunHeadless(options, stdout, stderr));
    // From here on the run is windowed, and options that only the headless run reads are refused
    // rather than silently dropped.
    if (!options.inputScript.empty()) {
        std::fprintf(stderr, "kestrel-player: --input needs --headless\n");
        return 2;
    }
    if (!options.soundOut.empty()) {
        std::fprintf(stderr, "kestrel-player: --sound-out needs --headless\n");
        return 2;
    }
    // A frame count of 0 or more means --frames was given. A bundled movie already stands in
    // options.movie, so it satisfies this test.
    if ((!capture.empty() || options.frames >= 0) && options.movie.empty()) {
        std::fprintf(stderr, "kestrel-player: --frames and --capture need a movie\n");
        return 2;
    }
    // With "--capture a.png movie.swf" the frame count is still negative, so there is no last
    // frame to write and the run is refused.
    if (!capture.empty() && options.frames < 0) {
        std::fprintf(stderr, "kestrel-player: --capture needs --frames\n");
        return 2;
    }
    WindowedOptions windowed;
    windowed.movie = options.movie;
    windowed.frames = options.frames;
    windowed.capture = capture;
    windowed.traceInput = traceInput;
    windowed.verbose = options.verbose;
    windowed.pageVariables = options.pageVariables;
    if (isProjector) windowed.projectorBundle = projector.bundle;
    // The calls run from the inside out: the window's run, the leak report, then the leak check,
    // each handing on the status.
    return CheckedForLeaks(AtTheEnd(RunWindowed(windowed, stdout, stderr)));
}
