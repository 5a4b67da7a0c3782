// The configuration's preload movies: local files the user trusts, each read whole into a movie
// of its own and placed on the stage ahead of the root movie, whose code then runs first.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

// One line of the trace log, when the developer configuration keeps one.
void PreloadTrace(PlatformGlobals* globals, const char* format, const std::string& path) {
    LogFileWriter* writer = LogChannels::writer.load();
    if (!globals || !globals->TracesToFile() || !writer) return;
    std::string line = format;
    if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, path);
    line += "\n";
    writer->WriteTrace(line.c_str());
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

void CorePlayer::BeginRootMovieLoad(const std::string& url) {
    if (!url.empty()) TelemetryValue(".network.loadmovie", url);
    LoadPreloadMovies();
}

void CorePlayer::LoadPreloadMovies() {
    std::vector<std::string> paths;
    paths.swap(preloadPaths);
    const bool wasPreloading = preloading;
    preloading = true;
    ScriptPlayer* previousRoot = rootScript_ ? rootScript_->target : nullptr;
    for (const std::string& path : paths) {
        // 1. Only what the user trusts runs ahead of every movie.
        if (!contextTable.IsTrustedLocalPath(path)) {
            PreloadTrace(Globals(), "PreloadSwf paths must be local trusted: %s", path);
            continue;
        }
        // 2. The file itself, without a query.
        UrlResolution where;
        where.SetFromPath(path, 0, false);
        const std::string local = loadurl::FilePath(where.url);
        std::vector<uint8_t> bytes;
        if (local.empty() || !ReadWholeFile(local, &bytes) || bytes.empty()) {
            PreloadTrace(Globals(), "PreloadSwf paths did not exist: %s", local.empty() ? path : local);
            continue;
        }
        auto movie = std::make_unique<ScriptPlayer>(this);
        ScriptPlayer* made = movie.get();
        made->isRootMovie = false;
        made->requestFlags = ScriptPlayer::kRequestPreload;
        made->url = where.url;
        made->requestedUrl = where.url;
        preloadMovies_.push_back(std::move(movie));
        // It is the root movie while it loads.
        SetRootScriptMovie(made);
        RegisterTimeline(made);
        made->PushStreamData(bytes.data(), int32_t(bytes.size()));
        made->FinishStreamData();
        made->StreamComplete(true);
        made->StartMovie();
        if (!made->rootObject && !made->error) made->PlaceRootClip();
    }
    // 3. The root movie is what it was.
    SetRootScriptMovie(previousRoot);
    if (!wasPreloading) preloading = false;
}
