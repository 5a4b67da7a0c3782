#include "kestrel/platform/mac/PlatformPlayer.h"

#include <atomic>

#include "kestrel/platform/host/RunLoopSource.h"
#include "kestrel/platform/mac/AboutPanel.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/swf/URLStream.h"

namespace {
std::atomic<bool> gProjector{false};

// The reason phrase of the refusals a server gives most.
const char* HttpStatusText(int32_t status) {
    switch (status) {
        case 400:
            return "(Bad Request)";
        case 401:
            return "(Unauthorized)";
        case 403:
            return "(Forbidden)";
        case 404:
            return "(Not Found)";
        case 410:
            return "(Gone)";
        case 500:
            return "(Internal Server Error)";
        case 502:
            return "(Bad Gateway)";
        case 503:
            return "(Service Unavailable)";
        case 504:
            return "(Gateway Timeout)";
        default:
            return "";
    }
}
} // namespace

bool PlatformPlayer::IsProjector() const { return gProjector.load(); }

void PlatformPlayer::SetProjectorMode(bool projector) { gProjector.store(projector); }

PlatformPlayer::PlatformPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent)
    : PlatformPlayerBase(globals, gc, parent)
{
    // A heap entry of its own, without the player's scopes; skipped while the heap must not
    // be entered.
    idleTimer_ = std::make_unique<MainLoopTimer>(kIdleIntervalMs, 0, [this] { Entered([this] { ProcessIdle(); }); });
}

PlatformPlayer::~PlatformPlayer()
{
    if (!shuttingDown) PlatformPlayer::Shutdown();
    idleTimer_.reset();
}

void PlatformPlayer::Shutdown()
{
    idleTimer_.reset();
    PlatformPlayerBase::Shutdown();
}

void PlatformPlayer::Destroy()
{
    std::function<void()> told = std::move(onDestroy);
    delete this;
    if (told) told();
}

void PlatformPlayer::RestoreArrowCursor()
{
    cursorType_ = kCursorDefault;
    PlatformPlayerBase::RestoreArrowCursor();
}

void PlatformPlayer::ShowAboutPanel() { ::ShowAboutPanel(); }

void PlatformPlayer::RootMovieProgress(URLStream* stream) {
    ScriptPlayer* movie = stream->GetTarget();
    if (!movie || movie != rootMovieIntake || !rootMovieProgress) return;
    rootMovieProgress(movie->bytesReceived, movie->bytesTotal > 0 ? movie->bytesTotal : -1);
}

void PlatformPlayer::OnStreamTotalLength(URLStream* stream, int64_t total) {
    PlatformPlayerBase::OnStreamTotalLength(stream, total);
    RootMovieProgress(stream);
}

void PlatformPlayer::RouteStreamData(URLStream* stream, const uint8_t* bytes, int32_t length) {
    PlatformPlayerBase::RouteStreamData(stream, bytes, length);
    RootMovieProgress(stream);
}

void PlatformPlayer::OnStreamClosed(URLStream* stream) {
    const bool root = stream->GetTarget() && stream->GetTarget() == rootMovieIntake;
    PlatformPlayerBase::OnStreamClosed(stream);
    if (root) RootMovieEnded(stream, false);
}

void PlatformPlayer::OnStreamFailed(URLStream* stream) {
    // A stream refused before it opened has no movie yet: the request was the root movie's.
    const bool root = rootMovieIntake && (!stream->GetTarget() || stream->GetTarget() == rootMovieIntake);
    PlatformPlayerBase::OnStreamFailed(stream);
    if (root) RootMovieEnded(stream, true);
}

void PlatformPlayer::RootMovieEnded(URLStream* stream, bool failed) {
    std::function<void(const std::string&, int32_t)> ended = std::move(rootMovieEnded);
    rootMovieEnded = nullptr;
    rootMovieProgress = nullptr;
    rootMovieIntake = nullptr;
    if (!ended) return;
    URLStreamProvider* provider = stream->Provider();
    const int32_t status = provider ? provider->httpStatus : 0;
    std::string failure;
    if (status >= 400) {
        failure = "the server answered " + std::to_string(status);
        if (*HttpStatusText(status)) failure += std::string(" ") + HttpStatusText(status);
    } else if (failed) {
        auto* transfer = dynamic_cast<MacURLStreamProvider*>(provider);
        failure =
            transfer && !transfer->FailureText().empty() ? transfer->FailureText() : "the movie could not be loaded";
    }
    ended(failure, status);
}
