#include "kestrel/platform/mac/MoviePlayback.h"

#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"

MoviePlayback::MoviePlayback(std::function<void(const std::string&)> trace)
    : scripts_(std::make_unique<ScriptedDisplayList>(trace ? std::move(trace) : [](const std::string&) {})),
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

std::string MoviePlayback::Load(const std::string& argument, int chunkSize, int frameLimit)
{
    std::string failure = LoadMovieFile(argument, *file_, chunkSize);
    if (!failure.empty()) return failure;
    movieLink_ = std::make_unique<MovieLink>(file_->movie, "file://" + file_->path);
    frameLink_ = std::make_unique<FrameLink>(file_->list, file_->movie, framesPlayed_, frameLimit);
    scripts_->Hook(*frameLink_);
    // The document object is made once the first frame is complete.
    scripts_->FirstFrameDone();
    return "";
}

PlayerMovie* MoviePlayback::Movie() const { return movieLink_.get(); }

PlayerTimeline* MoviePlayback::Timeline() const { return frameLink_.get(); }

DisplayList* MoviePlayback::List() const { return &file_->list; }

GC* MoviePlayback::Collector() const { return scripts_->Collector(); }

SRECT MoviePlayback::StageRect() const { return file_->movie.frameRect; }

int32_t MoviePlayback::Version() const { return file_->movie.GetMovieVersion(); }

bool MoviePlayback::Halted() const { return file_->list.IsHalted(); }

std::string MoviePlayback::HaltText() const { return file_->path + ": " + LoadErrorText(0); }

const std::string& MoviePlayback::Path() const { return file_->path; }
