/*
 * Gathers what the decoder side reports until the presenter asks for it, all under one mutex.
 * Events collect in pending_ and are handed over once by Take, while the drained mark, start
 * permission, state and delivery flags stay readable until they are set again or Reset. Reports
 * that need a prompt answer also call WakeNow, after the lock is released.
 */
#include "mediaengine/presenter/PresenterDecoderReports.h"

#include <cstring>

namespace {

// Pipeline states after which the heartbeat is to look again at once.
constexpr int32_t kStateWantsPassLow = 1;
constexpr int32_t kStateWantsPassHigh = 2;

}  // namespace

void PresenterDecoderReports::DecoderKindChanged(int32_t, int32_t videoKind) {
    std::lock_guard<std::mutex> l(lock_);
    pending_.videoKind = videoKind;
}

// The mark outlives Take, because OnPullEmpty may ask for it much later, when the last sound has
// been pulled.
void PresenterDecoderReports::EndOfStream(int32_t) {
    {
        std::lock_guard<std::mutex> l(lock_);
        drained_ = true;
    }
    // Outside the lock's scope, so that whoever is woken can read the reports without waiting for
    // this thread.
    WakeNow();
}

void PresenterDecoderReports::Notify(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> l(lock_);
    pending_.dimensions = true;
    pending_.width = width;
    pending_.height = height;
}

// The bytes are copied, so the caller's layout need not outlive the call, but it must be at least
// as large as the stored one. Until Take clears the layout mark, PullAllowed refuses every pull.
void PresenterDecoderReports::FormatChanged(const void* audioLayout) {
    if (!audioLayout) return;
    std::lock_guard<std::mutex> l(lock_);
    std::memcpy(&pending_.audioLayout, audioLayout, sizeof pending_.audioLayout);
    pending_.layout = true;
}

void PresenterDecoderReports::Report(int32_t, int32_t code, media::TimeStamp time, bool recordOnly) {
    {
        std::lock_guard<std::mutex> l(lock_);
        // One slot only: a second error before the next Take replaces the first.
        pending_.error = true;
        pending_.stop = recordOnly;
        pending_.code = code;
        pending_.time = time;
    }
    WakeNow();
}

void PresenterDecoderReports::NotifyState(int32_t state) {
    {
        std::lock_guard<std::mutex> l(lock_);
        state_ = state;
    }
    if (state == kStateWantsPassLow || state == kStateWantsPassHigh) WakeNow();
}

void PresenterDecoderReports::Flushed() {
    std::lock_guard<std::mutex> l(lock_);
    pending_.flush = true;
}

void PresenterDecoderReports::NotifyQuiet() {
    std::lock_guard<std::mutex> l(lock_);
    pending_.streamChange = true;
}

void PresenterDecoderReports::NotifyFlag(uint8_t allowStart) {
    std::lock_guard<std::mutex> l(lock_);
    allowStart_ = allowStart != 0;
}

void PresenterDecoderReports::NotifyValue(int32_t deliveryFlags) {
    std::lock_guard<std::mutex> l(lock_);
    deliveryFlags_ = uint32_t(deliveryFlags);
}

PresenterDecoderReports::Pending PresenterDecoderReports::Take() {
    std::lock_guard<std::mutex> l(lock_);
    // Copying and clearing under one lock loses no report that arrives in between. Sizes 1280x720
    // and then 1920x1080 reported before one Take come out as 1920x1080 alone.
    Pending taken = pending_;
    pending_ = Pending{};
    return taken;
}

bool PresenterDecoderReports::LayoutPending() const {
    std::lock_guard<std::mutex> l(lock_);
    return pending_.layout;
}

int32_t PresenterDecoderReports::PendingErrorCode() const {
    std::lock_guard<std::mutex> l(lock_);
    // Looks without consuming; 0 stands for no error waiting, which is also the answer once Take
    // has run.
    return pending_.error ? pending_.code : 0;
}

bool PresenterDecoderReports::Drained() const {
    std::lock_guard<std::mutex> l(lock_);
    return drained_;
}

bool PresenterDecoderReports::AllowStart() const {
    std::lock_guard<std::mutex> l(lock_);
    return allowStart_;
}

int32_t PresenterDecoderReports::State() const {
    std::lock_guard<std::mutex> l(lock_);
    return state_;
}

uint32_t PresenterDecoderReports::DeliveryFlags() const {
    std::lock_guard<std::mutex> l(lock_);
    return deliveryFlags_;
}

void PresenterDecoderReports::Reset() {
    std::lock_guard<std::mutex> l(lock_);
    pending_ = Pending{};
    drained_ = false;
    // Starting is allowed unless NotifyFlag forbids it, so a refusal does not carry over past a
    // reset.
    allowStart_ = true;
    state_ = 0;
    deliveryFlags_ = 0;
}
