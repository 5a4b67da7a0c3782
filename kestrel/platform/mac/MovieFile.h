#pragma once
// Reading a movie file into the intake, and the links through which the player core sees the
// loaded movie and advances its timelines; shared by the windowed and the headless player.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"

// The path a movie argument names: file: URLs are decoded; other schemes give "".
std::string MoviePathFromArgument(const std::string& argument);
// The URL the movie reports for the argument that named `path`: a file: URL as it was given,
// a path made absolute into a file: URL.
std::string MovieUrlFromArgument(const std::string& argument, const std::string& path);

// A movie read from a file, with the display list its tags build: its own, or one the caller
// keeps (a list that also runs the movie's scripts).
struct MovieFile {
    MovieFile() : owned(std::make_unique<DisplayList>()), list(*owned), movie(&list) {}
    explicit MovieFile(DisplayList* host) : list(*host), movie(host) {}
    // The movie's timelines talk to `host` (the player core), which hands placement to `list`.
    MovieFile(DisplayList* list, MovieHost* host) : list(*list), movie(host) {}
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    std::unique_ptr<DisplayList> owned;
    DisplayList& list;
    ScriptPlayer movie;
    std::string path;
    // The line a movie that loaded is still reported with (one that ended early), or "".
    std::string warning;
};

// Reads the movie that `argument` names into `file`, `chunkSize` bytes at a time, calling
// `afterChunk` after each; the movie is started (its first frame placed). Answers "" when the
// movie loaded, else one line saying why not (the path first).
std::string LoadMovieFile(const std::string& argument, MovieFile& file, int chunkSize,
                          const std::function<void()>& afterChunk = {});

// Once all of a movie's bytes are in the intake (pushed, finished and completed): starts it
// (its first frame placed) and answers "", or one line saying why it cannot play (`name` first).
std::string CompleteMovieLoad(MovieFile& file, const std::string& name);
// A movie on a server, read through the player's URL streams: BeginStreamedMovie makes the
// file ready for its bytes (the movie the stream fills); FinishStreamedMovie, once the stream
// ended (`failure` "" when all arrived), checks and starts it as CompleteMovieLoad does; ""
// or why not.
ScriptPlayer* BeginStreamedMovie(MovieFile& file, const std::string& url);
std::string FinishStreamedMovie(MovieFile& file, const std::string& failure);

// The text of an intake error code.
const char* LoadErrorText(int error);

// Once a movie's stream has ended: "" when the movie can play, else why not. A movie that
// ended early plays the frames that arrived whole, with `warning` saying so.
std::string LoadedMovieCheck(const ScriptPlayer& movie, bool halted, std::string* warning);

// The movie as the player core sees it.
class MovieLink : public PlayerMovie {
public:
    MovieLink(const ScriptPlayer& movie, std::string url) : movie_(movie), url_(std::move(url)) {}
    bool IsStarted() const override { return movie_.started; }
    double FrameRate() const override { return movie_.frameRate; }
    double FrameInterval() const override { return movie_.frameInterval; }
    int32_t Version() const override { return movie_.GetMovieVersion(); }
    bool IsActionScript3() const override { return movie_.isScript3; }
    int32_t StageWidth() const override;
    int32_t StageHeight() const override;
    int32_t CurrentFrame() const override { return movie_.currentFrame; }
    const char* Url() const override { return url_.c_str(); }

private:
    const ScriptPlayer& movie_;
    std::string url_;
};

// Every frame of the player core advances the display list's timelines once, up to a limit.
class FrameLink : public PlayerTimeline {
public:
    // `framesPlayed` counts the frames shown; no frame past `limit` is advanced (-1: no limit).
    FrameLink(DisplayList& list, const ScriptPlayer& movie, int& framesPlayed, int limit)
        : list_(list), movie_(movie), framesPlayed_(framesPlayed), limit_(limit) {}
    void AdvanceFrame() override;
    void DispatchFrameEvents() override;
    void FinishFrame() override;
    int32_t CurrentFrame() const override { return movie_.currentFrame; }

    // Around each frame: what a list that runs scripts does once every timeline advanced, and
    // once the frame's timers ran.
    std::function<void()> frameEvents;
    std::function<void()> afterFrame;

private:
    DisplayList& list_;
    const ScriptPlayer& movie_;
    int& framesPlayed_;
    int limit_;
    // An advance whose frame is not finished yet.
    bool advanced_ = false;
};
