#pragma once
// The enhanced microphone's processing: the sound the player plays is kept (resampled to the
// capture rate, mixed to one channel) as the echo to expect, and each captured buffer has that
// echo cancelled and noise suppressed (speexdsp's echo canceller and preprocessor). Each output
// that plays (the mixer, every stream audio output) calls Render on its own thread as a source
// of its own; what they play together is the echo. The capture thread calls Process.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;
struct SpeexResamplerState_;

class DuplexAudioKit {
public:
    // The echo canceller's filter covers this much of the room's echo.
    static constexpr int32_t kTailMs = 200;
    // Played sound kept beyond this is dropped, oldest first: capture lags play by less.
    static constexpr int32_t kMaxQueuedMs = 1000;
    // The mean absolute sample value of cleaned capture that counts as activity level 100 (the
    // processing keeps speech lower than a plain device's full scale).
    static constexpr int32_t kLevelScale = 4096;

    DuplexAudioKit() = default;
    ~DuplexAudioKit();
    DuplexAudioKit(const DuplexAudioKit&) = delete;
    DuplexAudioKit& operator=(const DuplexAudioKit&) = delete;

    // Interleaved 16-bit frames the output `source` plays at `rate` with `channels` channels.
    void Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels, const void* source = nullptr);
    // The output plays no more: its sound is forgotten.
    void RemoveSource(const void* source);
    // One captured buffer of mono samples at `rate`, cleaned in place.
    void Process(int16_t* samples, int32_t count, int32_t rate);
    // Samples of played sound waiting for the capture they echo in.
    size_t Queued();
    // The microphone's silence level, 0 to 65535 for 0 to 100 % of kLevelScale (0: none). A
    // cleaned buffer that played sound reached and whose level stays below it is what is left
    // of the echo: it comes out silent. Capture without played sound is never cut.
    void SetSilenceLevel(uint16_t level);
    uint16_t SilenceLevel();
    // Noise suppression of the cleaned capture, on from the start; off, what the echo
    // canceller leaves passes as it is.
    void SetNoiseSuppression(bool on);
    bool NoiseSuppression();
    // Stopped (the outputs it heard closed or moved to another device), the kit forgets the
    // echo it learnt and what was played, and passes capture through untouched until it
    // starts again.
    void Stop();
    void Start();
    bool Running();

private:
    void Configure(int32_t rate, int32_t frameSize);
    void Release();

    std::mutex lock_;
    bool running_ = true;
    uint16_t silenceLevel_ = 0;
    bool noiseSuppression_ = true;
    // What the preprocessor was last told (it is made again with each new capture format).
    bool denoising_ = false;
    struct Source {
        std::deque<int16_t> played;  // at the capture rate
        int32_t playedRate = 0;
        SpeexResamplerState_* resampler = nullptr;
    };
    static void ReleaseSource(Source& s);
    std::map<const void*, Source> sources_;
    int32_t rate_ = 0;
    int32_t frameSize_ = 0;
    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* preprocess_ = nullptr;
    std::vector<int16_t> mono_, resampled_, out_;
    std::vector<int32_t> sum_;
    std::vector<int16_t> far_;
};
