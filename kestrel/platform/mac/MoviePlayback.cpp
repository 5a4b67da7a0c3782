#include "kestrel/platform/mac/MoviePlayback.h"

#include "kestrel/platform/mac/MovieFile.h"

MoviePlayback::MoviePlayback() : file_(std::make_unique<MovieFile>()) {}

MoviePlayback::~MoviePlayback() = default;

std::string MoviePlayback::Load(const std::string& argument, int chunkSize, int frameLimit)
{
    std::string failure = LoadMovieFile(argument, *file_, chunkSize);
    if (!failure.empty()) return failure;
    movieLink_ = std::make_unique<MovieLink>(file_->movie, "file://" + file_->path);
    frameLink_ = std::make_unique<FrameLink>(file_->list, file_->movie, framesPlayed_, frameLimit);
    return "";
}

PlayerMovie* MoviePlayback::Movie() const { return movieLink_.get(); }

PlayerTimeline* MoviePlayback::Timeline() const { return frameLink_.get(); }

DisplayList* MoviePlayback::List() const { return &file_->list; }

SRECT MoviePlayback::StageRect() const { return file_->movie.frameRect; }

int32_t MoviePlayback::Version() const { return file_->movie.GetMovieVersion(); }

bool MoviePlayback::Halted() const { return file_->list.IsHalted(); }

std::string MoviePlayback::HaltText() const { return file_->path + ": " + LoadErrorText(0); }

const std::string& MoviePlayback::Path() const { return file_->path; }
