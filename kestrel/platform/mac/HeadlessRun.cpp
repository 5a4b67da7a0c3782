#include "kestrel/platform/mac/HeadlessRun.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/IdentifiedObject.h"
#include "gc/GCHeap.h"
#include "kestrel/platform/mac/ConfiguredGlobals.h"
#include "kestrel/platform/mac/HeadlessSound.h"
#include "kestrel/platform/mac/HeadlessViewInput.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/RootMovieIntake.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/URLStream.h"

namespace {

// A change of the player named by the input script, told to the scripts as a window would.
void ApplyPlayerChange(ScriptedDisplayList& scripts, const ScriptedInput& input)
{
    PlayerScriptHost& list = scripts.List();
    if (input.change == "resize")
        scripts.ViewResized(input.width, input.height);
    else if (input.change == "fullscreen" || input.change == "normal")
        scripts.FullScreenChanged(input.change == "fullscreen");
    else if (input.change == "resume")
        list.Throttle("resume", list.RootFrameRate());
    else
        list.Throttle(input.change.c_str(), input.change == "pause" ? 0 : input.rate);
}

// A movie on a server comes through the player's own streams, in the sandbox of its server,
// and starts once it has arrived.
std::string LoadRemoteMovie(RootMovieIntakeOf<HeadlessPlayer>& player, MovieFile& file, const std::string& url)
{
    bool ended = false;
    std::string failure;
    player.rootMovieIntake = BeginStreamedMovie(file, url);
    player.rootMovieEnded = [&](const std::string& why, int32_t) {
        ended = true;
        failure = why;
    };
    player.LoadURL(url, LoadTarget::Level(0), loadflags::kRootMovie, nullptr, nullptr, false, {}, "");
    while (!ended) {
        player.PumpNetworkMessages(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FinishStreamedMovie(file, failure.empty() ? "" : url + ": " + failure);
}

} // namespace

int RunHeadless(const HeadlessOptions& options, FILE* out, FILE* err)
{
    std::vector<ScriptedInput> inputs;
    if (!options.inputScript.empty()) {
        std::ifstream in(options.inputScript, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string why = "cannot be read";
        if (!in || !ParseInputScript(text.str(), &inputs, &why)) {
            std::fprintf(err, "kestrel-player: %s: %s\n", options.inputScript.c_str(), why.c_str());
            return 2;
        }
    }
    // The configuration reaches the heap and decides the collector's switches.
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(ApplicationHeapSettings());
    PlatformGlobals globals;
    ApplyProcessConfiguration(globals);
    globals.verboseOutput = options.verbose;
    globals.FixLocalSandbox(false);
    // One collector for the player and its script machine; the trace output is one line of
    // standard output per line, as it is written.
    ScriptedDisplayList scripts(TraceTo(out, &globals), globals.CollectorConfig(), globals.Raster());
    PlayerScriptHost& list = scripts.List();
    const std::string scheme = loadurl::Scheme(options.movie);
    const bool remote = scheme == "http" || scheme == "https";
    if (remote)
        list.SetMovieUrl(options.movie);
    else if (std::string path = MoviePathFromArgument(options.movie); !path.empty())
        list.SetMovieUrl("file://" + path);
    // The player core hosts the movie's timelines and hands placement to the list.
    // No device: the frames pull the mix themselves.
    HeadlessSound sound(globals);
    if (std::string why; !options.soundOut.empty() && !sound.WriteTo(options.soundOut, &why)) {
        std::fprintf(err, "kestrel-player: %s: %s\n", options.soundOut.c_str(), why.c_str());
        return 2;
    }
    RootMovieIntakeOf<HeadlessPlayer> player(&globals, scripts.Collector());
    player.SetDisplayHost(&list);
    scripts.LinkLoads(player);
    scripts.LinkSound(player);
    player.onThrottleEvent = [&list](const char* state, double rate) { list.Throttle(state, rate); };
    // Verbose: the console (sandbox refusals among its lines) is standard output.
    if (options.verbose) {
        player.verboseOutput = true;
        player.consoleOutput = [out](const std::string& line) { std::fprintf(out, "%s\n", line.c_str()); };
    }
    MovieFile file(&list, &player);
    ScriptPlayer& movie = file.movie;
    player.pageVariables = options.pageVariables;
    int framesPlayed = 0; // the first frame is placed when the movie starts
    bool headerShown = false;
    auto showHeader = [&] {
        if (headerShown || !movie.headerParsed)
            return;
        headerShown = true;
        if (!options.verbose)
            return;
        int32_t w = 0, h = 0;
        movie.GetStageSize(&w, &h);
        std::fprintf(out, "SWF version %d, %s, file length %d\n", movie.version,
                     movie.headerBytes[0] == 'C' ? "zlib-compressed" : movie.headerBytes[0] == 'Z' ? "LZMA-compressed" : "uncompressed",
                     movie.fileLength);
        std::fprintf(out, "stage %d x %d px, frame rate %.2f fps, %d frames\n", w, h, movie.frameRate, movie.frameCount);
    };

    if (options.verbose) {
        list.onTag = [&](ScriptThread* timeline, int code, int32_t length) {
            showHeader(); // the header is read before any tag runs
            const char* name = SwfTagName(code);
            if (timeline == &movie)
                std::fprintf(out, "frame %d: tag %d %s (%d bytes)\n", framesPlayed + 1, code, name ? name : "-", length);
            else
                std::fprintf(out, "frame %d:   sprite tag %d %s (%d bytes)\n", framesPlayed + 1, code,
                             name ? name : "-", length);
        };
    }
    // The configuration's preload movies go first, then the movie.
    player.BeginRootMovieLoad(options.movie);
    std::string failure =
        remote ? LoadRemoteMovie(player, file, options.movie) : LoadMovieFile(options.movie, file, options.chunkSize, showHeader);
    showHeader();
    const std::string& path = file.path;
    auto scriptHalted = [&] {
        if (!scripts.ScriptHalted())
            return false;
        std::fprintf(err, "kestrel-player: %s: a script error halted the movie\n", path.c_str());
        return true;
    };
    if (scriptHalted())
        return 1;
    if (!failure.empty()) {
        std::fprintf(err, "kestrel-player: %s\n", failure.c_str());
        return 1;
    }
    if (!file.warning.empty())
        std::fprintf(err, "kestrel-player: %s\n", file.warning.c_str());
    // The document object is made once the first frame is complete.
    scripts.FirstFrameDone();
    if (scriptHalted())
        return 1;
    framesPlayed = 1;
    // The player knows its movie from the first frame on, so that input reaches the buttons.
    MovieLink movieLink(movie, remote ? path : "file://" + path);
    player.SetRootMovie(&movieLink);
    // The pointer and keys reach the newer language's scripts through the list, and the older
    // language's buttons, Mouse and Key objects and clips through a view, as in a window.
    auto viewInput = std::make_unique<HeadlessViewInput>(&player, scripts);
    // The inputs of a frame reach the scripts once it was played, all at the frame's time.
    size_t nextInput = 0;
    auto deliverInputs = [&](int frame) {
        const double interval = movie.frameRate > 0 ? 1000.0 / movie.frameRate : 1000.0 / 12;
        for (; nextInput < inputs.size() && inputs[nextInput].frame <= frame; ++nextInput) {
            ScriptedInput& input = inputs[nextInput];
            if (!input.change.empty()) {
                ApplyPlayerChange(scripts, input);
                continue;
            }
            // Both languages' scripts get the user's input inside it, as from a window.
            std::optional<CorePlayer::UserInputScope> byUser;
            if (IsUserInput(input))
                byUser.emplace(&player);
            if (input.key) {
                list.DeliverKey(input.keyInput);
                viewInput->Deliver(input);
            } else {
                input.pointer.timeMs = uint64_t(double(input.frame - 1) * interval);
                list.DeliverPointer(input.pointer);
                viewInput->Deliver(input);
            }
        }
    };
    deliverInputs(1);

    int frames = options.frames >= 0 ? options.frames : (movie.frameCount > 0 ? movie.frameCount : 1);
    if (frames > 1) {
        // The player core runs the frames on its clock at the movie's rate.
        FrameLink frameLink(list, movie, framesPlayed, frames);
        scripts.Hook(frameLink);
        const double interval = movie.frameRate > 0 ? 1000.0 / movie.frameRate : 1000.0 / 12;
        frameLink.afterFrame = [&, hooked = frameLink.afterFrame, interval] {
            hooked();
            deliverInputs(framesPlayed + 1); // counted once the frame is done
            sound.AdvanceTo(interval * (framesPlayed + 1));
        };
        player.AddTimeline(&frameLink);
        player.OnMovieStart();
        // Once level 0 went with nothing loading into it (or its load ended without a movie),
        // no frame comes any more.
        auto emptied = [&movie, &player] {
            return !movie.started && !movie.headerParsed &&
                   (movie.streamId == 0 ||
                    !URLStream::FindById(IdentifiedObjectList::ForPlayer(&player), movie.streamId, false));
        };
        player.RunServices([&] {
            if (player.framesWaitForStreamSound) sound.AdvanceOneBuffer();
            return framesPlayed >= frames || player.IsHalted() || emptied();
        });
        player.RemoveTimeline(&frameLink);
    }
    // The view goes before the player's nodes do.
    viewInput.reset();
    player.SetRootMovie(nullptr);
    // The last frame's sound is heard out.
    sound.AdvanceTo((movie.frameRate > 0 ? 1000.0 / movie.frameRate : 1000.0 / 12) * (framesPlayed + 1));
    scripts.UnlinkSound();
    player.Shutdown();
    if (!sound.Finish()) {
        std::fprintf(err, "kestrel-player: %s: the sound could not be written\n", options.soundOut.c_str());
        return 1;
    }
    if (scriptHalted())
        return 1;
    if (player.IsHalted()) {
        std::fprintf(err, "kestrel-player: %s: %s\n", path.c_str(), LoadErrorText(0));
        return 1;
    }
    if (options.verbose) {
        std::fprintf(out, "played %d frames; on frame %d; %zu characters; %d display nodes\n", framesPlayed,
                     movie.currentFrame + 1, movie.Characters().size(), list.NodeCount());
        if (list.abcBlocks)
            std::fprintf(out, "ran %d ActionScript 3 blocks\n", list.abcBlocks);
        if (scripts.ActionBlocksRun())
            std::fprintf(out, "ran %d ActionScript 1 and 2 blocks\n", scripts.ActionBlocksRun());
        std::fputs(list.Describe().c_str(), out);
    }
    return 0;
}
