#pragma once
#include <cstddef>
#include <climits>
#include <cstdint>

struct SoundDescriptor;
class CorePlayer;
class KestrelString;
class SoundPolyphaseFilter;

// A platform object that a decoder can ask about its audio source.
class SoundAudioSource {
public:
    virtual ~SoundAudioSource() = default;
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual intptr_t Query(int32_t what, intptr_t argument) = 0;
};

// The decoder through which every sound of the player becomes PCM: one per
// playing source, bound to one sound descriptor at a time, producing frames in the
// format the descriptor states. The base class keeps the state of the polyphase
// resampler that compressed-audio decoders use to reach the descriptor's rate.
class SoundDecompressor {
public:
    // Decoder kinds by codec code (format flags masked with 0xFFF0).
    enum Codec : int32_t {
        kCodecPcm = 0x00,
        kCodecAdpcm = 0x10,
        kCodecMp3 = 0x20,
        kCodecPcmLittleEndian = 0x30,
        kCodecNellymoser16k = 0x40,
        kCodecNellymoser8k = 0x50,
        kCodecNellymoser = 0x60,
        kCodecAlaw = 0x70,
        kCodecMulaw = 0x80,
        kCodecAac = 0xA0,
        kCodecSpeex = 0xB0,
        kCodecScriptPcm = 0x100,
    };
    static constexpr int32_t kUnlimitedSamples = 0x40000000;

    explicit SoundDecompressor(CorePlayer* owner) : owner(owner) {}

    // Decoder objects live in FixedMalloc's general partition.
    static void* operator new(size_t size);
    static void operator delete(void* block);

    // Stores the descriptor, then lets the concrete decoder set itself up.
    virtual int32_t Setup(SoundDescriptor* descriptor, bool reset, uint8_t mode);
    virtual void Restart(SoundDescriptor* descriptor);
    // Writes up to `frames` frames (none when dst is null: skips them) and returns
    // how many; fewer means the data ran out or decoding failed (see GetStatus).
    virtual int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut);
    // 0 decoded, 1 needs data, 2 lost synchronisation, 3 fatal, 4 end of stream.
    virtual int32_t GetStatus();
    static constexpr int32_t kStatusNeedsData = 1;
    static constexpr int32_t kStatusEndOfStream = 4;
    virtual int32_t Conceal(int16_t* dst, int32_t frames);
    virtual int32_t SamplesAvailable();
    virtual int32_t ActivityLevel();
    virtual bool PacketPending(const uint8_t* data, int32_t length);
    virtual bool AppendCodecInfo(KestrelString* text);
    virtual bool Flush(SoundDescriptor* descriptor);
    virtual ~SoundDecompressor();
    virtual bool IsReady();
    virtual intptr_t QueryAudioSource(SoundAudioSource* source, intptr_t argument);
    virtual bool HandleMessage(void* message);
    virtual int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode);

    static bool IsKnownCodec(int32_t formatFlags);

    // The shared resampling table for (phases, output rate, input rate) becomes the
    // decoder's resampleFilter.
    static void SelectResampleFilter(SoundDecompressor* decoder, int32_t phases, double outputRate, double inputRate);
    // One output frame: the history, oldest first, weighted by the row's taps.
    static void FilterFrame(const SoundDecompressor* decoder, const float* row, float* left, float* right);
    // The next output frame: with `filtered`, row `row` of the selected table over the history;
    // otherwise the newest input frame as it is.
    void ResampledFrame(bool filtered, int32_t row, float* left, float* right) const;
    // The phases a table needs for an input rate (0 at 44.1 kHz, which needs none).
    static int32_t PhaseCount(int32_t rate);

    // The decoders' skips: asked for with no destination, they wait for the next call that has
    // one and are taken first. `emit(dst, frames)` writes (with dst null: drops) up to that many
    // frames and answers how many.
    template <class Emit>
    static int32_t DeferringSkips(int32_t& pendingSkip, uint8_t* dst, int32_t frames, Emit emit)
    {
        if (!dst) {
            const int64_t total = int64_t(pendingSkip) + frames;
            pendingSkip = int32_t(total > INT32_MAX ? INT32_MAX : total);
            return frames;
        }
        if (pendingSkip > 0) {
            pendingSkip -= emit(nullptr, pendingSkip);
            if (pendingSkip > 0)
                return 0;
        }
        const int32_t done = emit(dst, frames);
        pendingSkip = 0;
        return done;
    }
    // The resampler's phase and history back to silence.
    void ClearResampling();

    struct HistoryFrame {
        float left;
        float right;
    };

    double resamplePhase = 0.0;
    int32_t resampleHistoryIndex = 0;
    HistoryFrame resampleHistory[32] = {};
    const uint8_t* sourceData = nullptr;
    SoundDescriptor* descriptor = nullptr;
    const SoundPolyphaseFilter* resampleFilter = nullptr;
    CorePlayer* owner = nullptr;
};
