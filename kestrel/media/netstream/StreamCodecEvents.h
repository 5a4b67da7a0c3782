#pragma once
// What a stream's decoder tells it, from the decoder's threads (and the mixer's, for a change
// of sound format met in its PCM): each event is only recorded here, in single bytes and 32-bit
// values, and the stream's next service step acts on it and clears its flag.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "host/TThreadWait.h"
#include "kestrel/media/video/VideoCodec.h"

class StreamCodecEvents final : public KestrelVideo::CodecEvents {
public:
    // EndOfStream's kinds: the video codec's and the audio codec's.
    static constexpr uint32_t kVideoEnded = 9;
    static constexpr uint32_t kAudioEnded = 8;

    void OutputChanged(uint32_t, uint32_t mode) override { pendingOutputMode = mode; }
    void EndOfStream(uint32_t kind, uint32_t) override {
        if (kind == kVideoEnded)
            videoEnded = true;
        else
            audioEnded = true;
    }
    void VideoSizeChanged(uint32_t width, uint32_t height) override {
        pendingVideoHeight = height;
        pendingVideoWidth = width;
    }
    void FormatChanged(uint32_t value, const void* format) override {
        uint8_t bytes[8] = {};
        if (format) std::memcpy(bytes, format, sizeof bytes);
        uint64_t packed = 0;
        std::memcpy(&packed, bytes, sizeof packed);
        pendingFormat = packed;
        pendingFormatValue = value;
        formatChangePending = true;
    }
    void DecoderError(uint32_t, uint32_t code) override {
        decoderErrorCode = code;
        decoderErrorPending = true;
    }
    // States 1 and 2 (the decoder takes input again) wake the stream's feeder first.
    void SetState(uint32_t state) override {
        if ((state == 1 || state == 2) && wake) wake->Signal();
        decoderState = state;
    }
    // The stream's feeder wait; none: nobody is woken.
    TThreadWait* wake = nullptr;
    void SetValue(uint32_t value) override { decoderValue = value; }
    void FramesFlushed() override { framesFlushedPending = true; }
    // The player takes no decoder notices.
    void Notify(uint32_t, uint32_t, uint32_t) override {}
    void DecoderSwitched() override { decoderSwitchedPending = true; }
    void Mark() override {
        markHandled = false;
        markReceived = true;
    }
    void SetFlags(uint8_t flags) override { resumeAllowed = flags != 0; }

    // Back to no events (a new decoder, a seek).
    void Clear() {
        pendingOutputMode = 0;
        videoEnded = audioEnded = false;
        pendingVideoWidth = pendingVideoHeight = 0;
        formatChangePending = false;
        pendingFormat = 0;
        pendingFormatValue = 0;
        decoderErrorPending = false;
        decoderErrorCode = 0;
        decoderState = 2;
        decoderValue = 0;
        framesFlushedPending = decoderSwitchedPending = false;
        markReceived = markHandled = false;
        resumeAllowed = true;
    }
    // The PCM description a format change carries (the first 8 bytes of an OutputFormat).
    void PendingFormat(KestrelVideo::OutputFormat* out) const {
        const uint64_t packed = pendingFormat;
        std::memcpy(out, &packed, sizeof packed);
    }

    std::atomic<uint32_t> pendingOutputMode{0};
    std::atomic<bool> videoEnded{false};
    std::atomic<bool> audioEnded{false};
    std::atomic<uint32_t> pendingVideoWidth{0};
    std::atomic<uint32_t> pendingVideoHeight{0};
    std::atomic<bool> formatChangePending{false};
    std::atomic<uint64_t> pendingFormat{0};
    std::atomic<uint32_t> pendingFormatValue{0};
    std::atomic<bool> decoderErrorPending{false};
    std::atomic<uint32_t> decoderErrorCode{0};
    std::atomic<uint32_t> decoderState{2};
    std::atomic<uint32_t> decoderValue{0};
    std::atomic<bool> framesFlushedPending{false};
    std::atomic<bool> decoderSwitchedPending{false};
    std::atomic<bool> markReceived{false};
    std::atomic<bool> markHandled{false};
    std::atomic<bool> resumeAllowed{true};
};
