/*
 * Loads a movie from a file or a stream and gives the player core its links to it. Each successful
 * path ends in Link, which builds the two links, hooks the script host and completes the first
 * frame; before that, Movie and Timeline give null. A streamed movie goes through
 * BeginStreamedLoad, then either FinishStreamedLoad once everything is in, or StartStreamedLoad
 * early and StreamedLoadEnded later. The remaining methods read or steer the root timeline held in
 * the MovieFile record, which places into the script host's display list.
 */
#include "kestrel/platform/mac/MoviePlayback.h"

#include <algorithm>

#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// The frames the root timeline's tags hold: its ShowFrame tags up to its End tag.
int32_t CountShownFrames(const ScriptPlayer& m) {
    // With no buffer there are no tags to walk, so the header's count has to do.
    if (!m.Buffer()) return m.frameCount;
    SParser p;
    p.AttachShared(m.Buffer(), m.tagsStart, -1);
    int32_t shown = 0;
    for (;;) {
        const int code = p.GetTagHeader(m.tagsEnd);
        if (code < 0 || code == stagEnd) break;
        if (code == stagShowFrame) ++shown;
        // Jumping to the tag's end skips its body unread. Tags ShowFrame, PlaceObject, ShowFrame,
        // End give 2, whatever count the header holds.
        p.pos = p.tagEnd;
    }
    return shown;
}

}  // namespace

MoviePlayback::MoviePlayback(std::function<void(const std::string&)> trace, const corvex::GCConfig& collector,
                             RasterGlobals* raster)
    : scripts_(std::make_unique<ScriptedDisplayList>(trace ? std::move(trace) : [](const std::string&) {}, collector,
                                                     raster)),
      file_(std::make_unique<MovieFile>(&scripts_->List()))
{
}

MoviePlayback::~MoviePlayback()
{
    // The file's timelines go before the list they place into.
    frameLink_.reset();
    movieLink_.reset();
    file_.reset();
    scripts_.reset();
}

std::string MoviePlayback::Load(const std::string& argument, int chunkSize, int frameLimit, const std::string& url)
{
    std::string failure = LoadMovieFile(argument, *file_, chunkSize);
    // Returning before Link means that a failed load leaves no new links behind.
    if (!failure.empty()) return failure;
    Link(frameLimit, url.empty() ? file_->movie.url : url);
    return "";
}

void MoviePlayback::Link(int frameLimit, const std::string& url) {
    movieLink_ = std::make_unique<MovieLink>(file_->movie, url);
    frameLink_ = std::make_unique<FrameLink>(file_->list, file_->movie, framesPlayed_, frameLimit);
    // The hook comes before FirstFrameDone, so the frame link is already wired to the script host
    // when the first frame's work runs.
    scripts_->Hook(*frameLink_);
    // The document object is made once the first frame is complete.
    scripts_->FirstFrameDone();
}

ScriptPlayer* MoviePlayback::BeginStreamedLoad(const std::string& url) { return BeginStreamedMovie(*file_, url); }

std::string MoviePlayback::FinishStreamedLoad(const std::string& failure, int frameLimit) {
    std::string why = FinishStreamedMovie(*file_, failure);
    if (!why.empty()) return why;
    Link(frameLimit, file_->movie.url);
    return "";
}

bool MoviePlayback::StartStreamedLoad(int frameLimit) {
    const ScriptPlayer& m = file_->movie;
    // False here may only mean "not yet": nothing has been changed, so the caller can ask again as
    // more bytes come in.
    if (!m.started || m.error || Halted()) return false;
    // The stream may have been sent on elsewhere: the movie names the URL it came from.
    file_->path = m.url;
    Link(frameLimit, m.url);
    return true;
}

std::string MoviePlayback::StreamedLoadEnded(const std::string& failure) const {
    if (!failure.empty()) return failure;
    std::string warning;
    // A transfer failure was answered above as it stands. From here a reason why the movie cannot
    // play outranks a mere warning, and both get the path in front.
    const std::string why = LoadedMovieCheck(file_->movie, Halted(), &warning);
    if (!why.empty()) return file_->path + ": " + why;
    return warning.empty() ? "" : file_->path + ": " + warning;
}

const std::string& MoviePlayback::LoadWarning() const { return file_->warning; }

void MoviePlayback::SetPageVariables(const std::string& text)
{
    if (file_->movie.host) file_->movie.host->pageVariables = text;
}

PlayerMovie* MoviePlayback::Movie() const { return movieLink_.get(); }

ScriptPlayer* MoviePlayback::RootScript() const { return &file_->movie; }

PlayerTimeline* MoviePlayback::Timeline() const { return frameLink_.get(); }

DisplayList* MoviePlayback::List() const { return &file_->list; }

corvex::GC* MoviePlayback::Collector() const { return scripts_->Collector(); }

SRECT MoviePlayback::StageRect() const { return file_->movie.frameRect; }

int32_t MoviePlayback::Version() const { return file_->movie.GetMovieVersion(); }

bool MoviePlayback::Halted() const { return file_->list.IsHalted(); }

std::string MoviePlayback::HaltText() const { return file_->path + ": " + LoadErrorText(0); }

const std::string& MoviePlayback::Path() const { return file_->path; }

bool MoviePlayback::Ready() const
{
    const ScriptPlayer& m = file_->movie;
    return m.headerParsed && m.error == 0 && !Halted();
}

int32_t MoviePlayback::FrameCount() const {
    const ScriptPlayer& m = file_->movie;
    if (!m.ImageComplete()) return m.frameCount;
    // Counting walks all the tags, so it is done once and kept; -1 means not counted yet. The
    // header's count returned above is not kept, since the tags may disagree with it.
    if (countedFrames_ < 0) countedFrames_ = CountShownFrames(m);
    return countedFrames_;
}

int32_t MoviePlayback::CurrentFrame() const { return file_->movie.currentFrame; }

bool MoviePlayback::Playing() const { return file_->movie.IsPlaying(); }

void MoviePlayback::SetPlaying(bool playing)
{
    if (playing)
        file_->movie.Play(true);
    else
        file_->movie.Stop();
}

bool MoviePlayback::Looping() const { return file_->movie.flags & ScriptThread::kLoop; }

void MoviePlayback::SetLooping(bool looping)
{
    uint16_t& flags = file_->movie.flags;
    flags = looping ? uint16_t(flags | ScriptThread::kLoop) : uint16_t(flags & ~ScriptThread::kLoop);
}

void MoviePlayback::GotoFrame(int32_t frame)
{
    if (!Ready()) return;
    ScriptPlayer& m = file_->movie;
    // No frame past the movie's end, nor past what has loaded (as an advance would).
    int32_t last = std::max(0, FrameCount() - 1);
    // With 10 frames and framesLoaded at 4, last drops from 9 to 4, so a request for frame 7 stops
    // on 4 and one for -3 on 0.
    if (m.framesLoaded >= 0) last = std::min(last, m.framesLoaded);
    m.GotoFrameAndStop(std::clamp(frame, 0, last));
    // The frame's objects and scripts, as after an advance.
    scripts_->List().AfterFrame();
}
