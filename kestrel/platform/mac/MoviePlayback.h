#pragma once
// A loaded movie as the windowed shell drives it, kept apart from the movie's own records so
// that the shell's window and canvas code need not see them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/SRECT.h"
#include "gc/GCConfig.h"

class DisplayList;
namespace corvex { class GC; }
class ScriptedDisplayList;
class PlayerMovie;
class PlayerTimeline;
struct MovieFile;
class MovieLink;
class FrameLink;
class ScriptPlayer;
struct RasterGlobals;

class MoviePlayback {
public:
    // The movie's scripts write their lines to `trace`; its collector has `collector`'s switches;
    // its paints split onto `raster`'s workers.
    explicit MoviePlayback(std::function<void(const std::string&)> trace = {}, const corvex::GCConfig& collector = {},
                           RasterGlobals* raster = nullptr);
    ~MoviePlayback();
    MoviePlayback(const MoviePlayback&) = delete;
    MoviePlayback& operator=(const MoviePlayback&) = delete;

    // Reads and starts the movie; "" when it loaded, else why not. `frameLimit` frames are
    // played at most (-1: no limit). `url`, when given, is the URL the movie reports as its own
    // in place of its file's.
    std::string Load(const std::string& argument, int chunkSize, int frameLimit, const std::string& url = "");
    // The line a movie that loaded is still reported with (its file ended early), or "".
    const std::string& LoadWarning() const;
    // A movie whose bytes come through the player's URL streams (a movie on a server): the
    // movie they are to fill, ready for its first bytes, reporting `url` as its own.
    ScriptPlayer* BeginStreamedLoad(const std::string& url);
    // All its bytes are in: starts it as Load does; "" when it plays, else why not. `failure`,
    // when not empty, is why the transfer ended early, and is answered as it is.
    std::string FinishStreamedLoad(const std::string& failure, int frameLimit);
    // Its first frame is in: it plays while the rest comes. False while it cannot start yet.
    bool StartStreamedLoad(int frameLimit);
    // The rest of a started movie has come, or its transfer ended (`failure`): what the user
    // is told of it, "" when all arrived.
    std::string StreamedLoadEnded(const std::string& failure) const;
    // The variables the movie is to be given beside its URL's query; before Load.
    void SetPageVariables(const std::string& text);

    PlayerMovie* Movie() const;
    // The root movie as a movie of scripts (its security context, its URL).
    ScriptPlayer* RootScript() const;
    PlayerTimeline* Timeline() const;
    // The display list the movie's timelines build.
    DisplayList* List() const;
    // The movie's script host, which takes the window's input for the scripts.
    ScriptedDisplayList& Scripts() const { return *scripts_; }
    // The collector of the movie's scripts; the player shares it.
    corvex::GC* Collector() const;
    // The stage in twips.
    SRECT StageRect() const;
    int32_t Version() const;
    bool Halted() const;
    std::string HaltText() const;
    const std::string& Path() const;
    int FramesPlayed() const { return framesPlayed_; }

    // The root timeline as the Control commands drive it.
    // The header is read and nothing went wrong.
    bool Ready() const;
    // The frames of the timeline: those its tags hold once all of it is in, whatever its
    // header says; till then the header's count.
    int32_t FrameCount() const;
    int32_t CurrentFrame() const;
    bool Playing() const;
    // Playing on from the last frame starts again at the first unless the movie loops.
    void SetPlaying(bool playing);
    bool Looping() const;
    void SetLooping(bool looping);
    // Stops the root timeline on `frame` (0-based, kept within the movie) and runs that
    // frame's scripts.
    void GotoFrame(int32_t frame);

private:
    // The movie is in and started: the player core's links to it.
    void Link(int frameLimit, const std::string& url);

    std::unique_ptr<ScriptedDisplayList> scripts_;
    std::unique_ptr<MovieFile> file_;
    std::unique_ptr<MovieLink> movieLink_;
    std::unique_ptr<FrameLink> frameLink_;
    int framesPlayed_ = 1; // the first frame is placed when the movie starts
    mutable int32_t countedFrames_ = -1;  // the tags' count, once counted
};
