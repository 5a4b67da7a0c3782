#include "kestrel/platform/mac/HeadlessRun.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* LoadErrorText(int error)
{
    switch (error) {
    case ScriptPlayer::kErrorBadHeader: return "not a SWF movie (bad file header)";
    case ScriptPlayer::kErrorNoMemory: return "out of memory";
    case ScriptPlayer::kErrorDecompress: return "the compressed movie data is corrupt";
    case ScriptPlayer::kErrorRefused: return "the load was refused";
    default: return "the movie data is corrupt";
    }
}

// The movie as the player core sees it.
class MovieLink : public PlayerMovie {
public:
    MovieLink(const ScriptPlayer& movie, std::string url) : movie_(movie), url_(std::move(url)) {}
    bool IsStarted() const override { return movie_.started; }
    double FrameRate() const override { return movie_.frameRate; }
    double FrameInterval() const override { return movie_.frameInterval; }
    int32_t Version() const override { return movie_.GetMovieVersion(); }
    bool IsActionScript3() const override { return movie_.isScript3; }
    int32_t StageWidth() const override { return Stage().first; }
    int32_t StageHeight() const override { return Stage().second; }
    int32_t CurrentFrame() const override { return movie_.currentFrame; }
    const char* Url() const override { return url_.c_str(); }

private:
    std::pair<int32_t, int32_t> Stage() const
    {
        int32_t w = 0, h = 0;
        movie_.GetStageSize(&w, &h);
        return {w, h};
    }
    const ScriptPlayer& movie_;
    std::string url_;
};

// Every frame of the player core advances the display list's timelines once.
class FrameLink : public PlayerTimeline {
public:
    FrameLink(PlayerScriptHost& list, const ScriptPlayer& movie, int& framesPlayed, int limit)
        : list_(list), movie_(movie), framesPlayed_(framesPlayed), limit_(limit) {}
    void AdvanceFrame() override
    {
        // A late service may owe several frames; none past the last one asked for.
        if (framesPlayed_ >= limit_)
            return;
        list_.BeginFrame();
        list_.AdvanceFrame();
        list_.AfterFrame();
        ++framesPlayed_;
    }
    int32_t CurrentFrame() const override { return movie_.currentFrame; }

private:
    PlayerScriptHost& list_;
    const ScriptPlayer& movie_;
    int& framesPlayed_;
    int limit_;
};

} // namespace

std::string MoviePathFromArgument(const std::string& argument)
{
    if (argument.compare(0, 5, "file:") != 0) {
        // Another scheme needs the network layer.
        size_t colon = argument.find(':');
        size_t slash = argument.find('/');
        if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash))
            return "";
        return argument;
    }
    std::string rest = argument.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        std::string hostName = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!hostName.empty() && hostName != "localhost")
            return "";
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            char c = char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            if (c == '\0')
                return "";
            path += c;
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    return path;
}

int RunHeadless(const HeadlessOptions& options, FILE* out, FILE* err)
{
    std::string path = MoviePathFromArgument(options.movie);
    if (path.empty()) {
        std::fprintf(err, "kestrel-player: %s: only files and file: URLs can be played\n", options.movie.c_str());
        return 1;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(err, "kestrel-player: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    // One collector for the player and its script machine.
    if (!GCHeap::instance())
        GCHeap::createInstance(GCHeapSettings());
    GC gc(GCHeap::instance(), GCConfig());
    // The trace output: one line of standard output per line, as it is written.
    PlayerScriptHost list(&gc, [out](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    });
    list.SetMovieUrl("file://" + path);
    ScriptPlayer movie(&list);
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
    list.RegisterTimeline(&movie);

    std::vector<uint8_t> chunk(size_t(options.chunkSize > 0 ? options.chunkSize : 1));
    bool readError = false;
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n > 0)
            movie.PushStreamData(chunk.data(), int32_t(n));
        showHeader();
        if (n < chunk.size()) {
            readError = std::ferror(file) != 0;
            break;
        }
        if (movie.error || list.IsHalted())
            break;
    }
    std::fclose(file);
    movie.FinishStreamData();
    movie.StreamComplete(!readError);
    showHeader();

    if (readError) {
        std::fprintf(err, "kestrel-player: %s: read error\n", path.c_str());
        return 1;
    }
    if (movie.loadKind != ScriptPlayer::kLoadMovie && !movie.error) {
        std::fprintf(err, "kestrel-player: %s: not a SWF movie\n", path.c_str());
        return 1;
    }
    if (list.core() && list.core()->halted()) {
        std::fprintf(err, "kestrel-player: %s: a script error halted the movie\n", path.c_str());
        return 1;
    }
    if (movie.error || list.IsHalted()) {
        std::fprintf(err, "kestrel-player: %s: %s\n", path.c_str(), LoadErrorText(movie.error));
        return 1;
    }
    if (!movie.headerParsed || !movie.ImageComplete()) {
        std::fprintf(err, "kestrel-player: %s: the movie is truncated\n", path.c_str());
        return 1;
    }
    if (!movie.started)
        movie.StartMovie();
    list.AfterFrame();
    framesPlayed = 1;

    int frames = options.frames >= 0 ? options.frames : (movie.frameCount > 0 ? movie.frameCount : 1);
    if (frames > 1) {
        // The player core runs the frames on its clock at the movie's rate.
        PlatformGlobals globals;
        MovieLink movieLink(movie, "file://" + path);
        FrameLink frameLink(list, movie, framesPlayed, frames);
        {
            HeadlessPlayer player(&globals, &gc);
            player.SetRootMovie(&movieLink);
            player.AddTimeline(&frameLink);
            player.OnMovieStart();
            player.RunServices([&] { return framesPlayed >= frames || list.IsHalted() || player.halted; });
            player.Shutdown();
        }
    }
    if (list.core() && list.core()->halted()) {
        std::fprintf(err, "kestrel-player: %s: a script error halted the movie\n", path.c_str());
        return 1;
    }
    if (list.IsHalted()) {
        std::fprintf(err, "kestrel-player: %s: %s\n", path.c_str(), LoadErrorText(0));
        return 1;
    }
    if (options.verbose) {
        std::fprintf(out, "played %d frames; on frame %d; %zu characters; %d display nodes\n", framesPlayed,
                     movie.currentFrame + 1, movie.Characters().size(), list.NodeCount());
        if (list.abcBlocks)
            std::fprintf(out, "ran %d ActionScript 3 blocks\n", list.abcBlocks);
        // AVM1 code waits for the engine that will run it.
        if (list.queuedActions)
            std::fprintf(out, "kept %d action lists, not run\n", list.queuedActions);
        std::fputs(list.Describe().c_str(), out);
    }
    return 0;
}
