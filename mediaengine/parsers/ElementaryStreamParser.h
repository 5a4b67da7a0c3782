#pragma once
// What the transport stream and packed audio parsers share: the framers of AAC
// in ADTS, AC-3 and E-AC-3 over a reassembly buffer, the emitters of audio
// samples with SAMPLE-AES marking, and the timed-metadata path for ID3 tags.
#include <atomic>
#include <cstdint>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/parsers/GrowableBuffer.h"
#include "mediaengine/parsers/ParserComponent.h"

// 90 kHz ticks to nanoseconds (the 33-bit wrap is not corrected); tick counts
// beyond what nanoseconds hold, which only a damaged time stamp gives, saturate.
inline int64_t TsTicksToNs(uint64_t ticks) {
    if (ticks > static_cast<uint64_t>(INT64_MAX) / 1000000) return INT64_MAX;
    return static_cast<int64_t>(ticks) * 1000000 / 90;
}

class MediaSample;

struct AdtsFrame {
    int64_t time;
    int32_t profile;
    int32_t frequencyIndex;
    int32_t channelConfiguration;
    const uint8_t* payload;  // after the header and CRC
    int32_t payloadSize;
    bool encrypted;
};

struct Ac3Frame {
    int64_t time;
    const uint8_t* sync;  // the frame from its sync word
    int32_t frameSize;
    int32_t fscod;
    bool encrypted;
};

// Sample rates of the ADTS sampling frequency indexes 0-12 (0 beyond).
int32_t AdtsSampleRate(int32_t index);
// Nanoseconds of an AC-3 or E-AC-3 frame by its fscod: 32, 34.83 and 48 ms, 0 for 3.
int64_t Ac3FrameDuration(int32_t fscod);
// The synchsafe 28-bit size of ID3 header bytes 6-9; -1 when a top bit is set.
int32_t SynchsafeSize(const uint8_t* bytes);

class ElementaryStreamParser : public ParserComponent {
public:
    ElementaryStreamParser();
    ~ElementaryStreamParser() override;

    void SetDecryptionContext(ParserContext* context, int32_t index) override;
    void Abort() override;
    virtual void EmitAACFrame(const AdtsFrame& frame);
    virtual void EmitAC3Frame(const Ac3Frame& frame, int32_t codec);

    // The framers: runningTime is where the data starts and comes back where it
    // ends.
    void ParseADTS(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted);
    void ParseAC3(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted);
    void ParseEAC3(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted);

    void QueueID3(int64_t time, const uint8_t* bytes, int32_t length, bool deliverNow);
    void EmitID3(int64_t time, const uint8_t* bytes, int32_t length, bool deliverNow);
    // Pending ID3 bytes (a tag not yet complete), delivered at once.
    void DeliverPendingID3(int64_t time);
    // Queued timed-metadata samples, delivered in order.
    void DeliverQueued();
    void DropQueued();
    void ClearFraming() {
        framing_.Clear();
        framingTime_ = 0;
    }
    void ResetFormat(int32_t audioCodec);

    // The stream description as the parsers report it.
    int32_t audioCodec = kCodecNone;
    int32_t videoCodec = kCodecNone;
    int32_t sampleRate = 44100;
    uint8_t channels = 2;
    uint8_t bytesPerSample = 2;
    uint8_t aacConfig[2] = {};
    bool hasAacConfig = false;

protected:
    // Delivers a sample to the output, or releases it without one.
    void Deliver(MediaSample* sample);
    // Marks a frame's sample SAMPLE-AES encrypted when a context is set.
    void MarkEncrypted(MediaSample* sample, bool encrypted);
    // Appends the input to the framing buffer (replacing the caller's time with
    // the stored one when a tail was waiting); false when memory ran out.
    bool BeginFraming(int64_t& runningTime, const uint8_t* bytes, int32_t length);
    void EndFraming(int64_t runningTime, int32_t stop);

    std::atomic<bool> aborted_{false};
    // Set while the owner flushes at the end of the data: an E-AC-3 frame that ends
    // exactly there is taken instead of waiting for bytes that will not come.
    bool endOfData_ = false;
    GrowableBuffer framing_{4096};
    int64_t framingTime_ = 0;
    DecryptionContext* decryption_ = nullptr;
    GrowableBuffer pendingID3_{4096};
    int64_t pendingID3Time_ = 0;
    int64_t windowStart_ = -1;
    int64_t runningTime_ = 0;
    int64_t lastFrameTime_ = 0;
    int64_t lastFrameDuration_ = 0;
    Array<MediaSample*> queued_;
    Array<AdtsFrame> listed_;  // ADTS frames waiting for what follows them
};
