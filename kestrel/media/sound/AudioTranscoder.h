#pragma once
// Speech messages (Nellymoser 8 and 16 kHz, G.711, Speex) turned into linear PCM messages at
// 11025 or 22050 Hz, for outputs that cannot play the speech rates: the decoded samples are
// stretched linearly onto the new rate. Other messages pass unchanged.
#include <cstdint>

class CorePlayer;
class RtmpMessage;
class SoundDecompressor;

// Stretches inCount samples in place to outCount (outCount >= inCount, the buffer holds
// outCount): the first two samples and the last stay as they are.
void UpsampleLinearInPlace(int16_t* samples, int inCount, int outCount);

class AudioTranscoder {
public:
    AudioTranscoder() = default;
    ~AudioTranscoder() { Release(); }
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    void Init(CorePlayer* player);
    void Release();
    // The PCM copy of a speech message (the message is freed), or the message itself. Null
    // when the copy could not be made (the message is freed too).
    RtmpMessage* Convert(RtmpMessage* message);

private:
    CorePlayer* player_ = nullptr;
    SoundDecompressor* decoder_ = nullptr;
    uint32_t codec_ = 0;
};
