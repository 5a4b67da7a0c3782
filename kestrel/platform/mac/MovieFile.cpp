#include "kestrel/platform/mac/MovieFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/types.h>

#include "kestrel/swf/LoadUrl.h"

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

std::string LoadedMovieCheck(const ScriptPlayer& movie, bool halted, std::string* warning)
{
    warning->clear();
    if (movie.loadKind != ScriptPlayer::kLoadMovie && !movie.error)
        return "not a SWF movie";
    if (movie.error || halted)
        return LoadErrorText(movie.error);
    if (!movie.headerParsed || !movie.ImageComplete())
        return "the movie is truncated";
    if (movie.CutBeforeFirstFrame())
        return "the movie is truncated: the file ended before its first frame";
    if (movie.endedEarly) {
        const int32_t frames = movie.FramesArrived();
        *warning = "the file ended early; playing the " + std::to_string(frames) +
                   (frames == 1 ? " frame" : " frames") + " that arrived";
    }
    return "";
}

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
    return loadurl::FilePath(argument);
}

std::string MovieUrlFromArgument(const std::string& argument, const std::string& path)
{
    if (argument.compare(0, 5, "file:") == 0)
        return argument;
    std::error_code failed;
    std::string absolute = std::filesystem::absolute(path, failed).lexically_normal().string();
    if (failed)
        absolute = path;
    std::string url = "file://";
    for (unsigned char c : absolute) {
        // What would read as a query, a fragment or an escape in a URL is escaped itself.
        if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7F) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        } else {
            url += char(c);
        }
    }
    return url;
}

std::string LoadMovieFile(const std::string& argument, MovieFile& file, int chunkSize,
                          const std::function<void()>& afterChunk)
{
    std::string path = MoviePathFromArgument(argument);
    if (path.empty())
        return argument + ": only files and file: URLs can be played";
    file.path = path;
    // Before the first bytes: the intake reads the query of the movie's URL.
    file.movie.url = MovieUrlFromArgument(argument, path);
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return path + ": " + std::strerror(errno);
    // A movie's header counts its length in 32 bits: a larger file is no movie, and reading it
    // through would take as long as its size.
    off_t size = -1;
    if (fseeko(in, 0, SEEK_END) == 0) {
        size = ftello(in);
        if (size > off_t(0xFFFFFFFF)) {
            std::fclose(in);
            return path + ": the file is larger than 4 GB";
        }
        fseeko(in, 0, SEEK_SET);
    }

    DisplayList& list = file.list;
    ScriptPlayer& movie = file.movie;
    // What a transport would announce: the file's size, whatever the movie's header claims.
    if (size >= 0 && size <= off_t(INT32_MAX))
        movie.SetBytesTotal(int32_t(size));
    list.RegisterTimeline(&movie);
    std::vector<uint8_t> chunk(size_t(chunkSize > 0 ? chunkSize : 1));
    bool readError = false;
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n > 0)
            movie.PushStreamData(chunk.data(), int32_t(n));
        if (afterChunk)
            afterChunk();
        if (n < chunk.size()) {
            readError = std::ferror(in) != 0;
            break;
        }
        if (movie.error || list.IsHalted())
            break;
    }
    std::fclose(in);
    movie.FinishStreamData();
    movie.StreamComplete(!readError);
    if (afterChunk) afterChunk();
    if (readError)
        return path + ": read error";
    return CompleteMovieLoad(file, path);
}

std::string CompleteMovieLoad(MovieFile& file, const std::string& name) {
    DisplayList& list = file.list;
    ScriptPlayer& movie = file.movie;
    if (std::string failure = LoadedMovieCheck(movie, list.IsHalted(), &file.warning); !failure.empty())
        return name + ": " + failure;
    if (!file.warning.empty())
        file.warning = name + ": " + file.warning;
    if (!movie.started)
        movie.StartMovie();
    if (list.IsHalted()) return name + ": " + LoadErrorText(0);
    return "";
}

ScriptPlayer* BeginStreamedMovie(MovieFile& file, const std::string& url) {
    file.path = url;
    // Before the first bytes: the intake reads the query of the movie's URL.
    file.movie.url = file.movie.requestedUrl = url;
    file.list.RegisterTimeline(&file.movie);
    return &file.movie;
}

std::string FinishStreamedMovie(MovieFile& file, const std::string& failure) {
    if (!failure.empty()) return failure;
    // The stream may have been sent on elsewhere: the movie names the URL it came from.
    file.path = file.movie.url;
    return CompleteMovieLoad(file, file.path);
}

int32_t MovieLink::StageWidth() const
{
    int32_t w = 0, h = 0;
    movie_.GetStageSize(&w, &h);
    return w;
}

int32_t MovieLink::StageHeight() const
{
    int32_t w = 0, h = 0;
    movie_.GetStageSize(&w, &h);
    return h;
}

void FrameLink::AdvanceFrame()
{
    // A late service may owe several frames; none past the last one asked for.
    if (limit_ >= 0 && framesPlayed_ >= limit_)
        return;
    list_.AdvanceFrame();
    advanced_ = true;
}

void FrameLink::DispatchFrameEvents()
{
    if (advanced_ && frameEvents)
        frameEvents();
}

void FrameLink::FinishFrame()
{
    if (!advanced_)
        return;
    advanced_ = false;
    if (afterFrame)
        afterFrame();
    ++framesPlayed_;
}
