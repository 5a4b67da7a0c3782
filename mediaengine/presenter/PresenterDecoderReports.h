#pragma once
// The presenter's end of its pipeline's reports. The reports come on the pipeline's decode
// threads; they are only kept here (and the heartbeat woken where one asks for a pass) until the
// presenter's next step takes them on its own thread.
#include <cstdint>
#include <mutex>

#include "mediaengine/engine/IDecoder.h"

class PresenterDecoderReports final : public DecoderListener {
public:
    // Called on the reporting thread when a report wants a pass soon.
    using Wake = void (*)(void* context);

    // What waits for the presenter's step; Take hands it over once.
    struct Pending {
        // 0: unchanged; otherwise the pipeline's video decoder kind now.
        int32_t videoKind = 0;
        bool dimensions = false;
        int32_t width = 0, height = 0;
        bool layout = false;
        AudioFormatLayout audioLayout;
        // A decoder's failure; with `stop` the pipeline could not go on (no decoder left).
        bool error = false;
        bool stop = false;
        int32_t code = 0;
        media::TimeStamp time = 0;
        bool flush = false;
        bool streamChange = false;
    };

    PresenterDecoderReports(Wake wake, void* context) : wake_(wake), context_(context) {}

    void DecoderKindChanged(int32_t audioKind, int32_t videoKind) override;
    void EndOfStream(int32_t mediaKind) override;
    void Notify(int32_t width, int32_t height) override;
    void FormatChanged(const void* audioLayout) override;
    void Report(int32_t mediaKind, int32_t code, media::TimeStamp time, bool recordOnly) override;
    void NotifyState(int32_t state) override;
    void Flushed() override;
    void NotifyQuiet() override;
    void NotifyFlag(uint8_t allowStart) override;
    void NotifyValue(int32_t deliveryFlags) override;

    Pending Take();
    // Whether an audio layout waits to be taken (the sound is not handed out meanwhile).
    bool LayoutPending() const;
    // The pipeline reported its end after a drain.
    bool Drained() const;
    // The code of a failure not yet taken (0: none).
    int32_t PendingErrorCode() const;
    // Whether the pipeline lets playing start (true unless it said otherwise).
    bool AllowStart() const;
    int32_t State() const;
    uint32_t DeliveryFlags() const;
    // A new or flushed pipeline: nothing it said before holds.
    void Reset();

private:
    void WakeNow() const {
        if (wake_) wake_(context_);
    }

    Wake wake_;
    void* context_;
    mutable std::mutex lock_;
    Pending pending_;
    bool drained_ = false;
    bool allowStart_ = true;
    int32_t state_ = 0;
    uint32_t deliveryFlags_ = 0;
};
