#pragma once
// The player's sound side for the cases that play movies: a capture sink whose mix the case
// pulls, the player's link with its global transform, and the ended channels that wait for
// Deliver as the player's frame would have them. A first base class, so that the sink
// outlives the display list whose timelines may still name it as they go.
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/SoundPlayerLink.h"

class CaptureSoundLink : public SoundPlayerLink {
public:
    CaptureSoundLink() { out.Init(); }
    // The sink closes and the channels that ended are told.
    void Shutdown() {
        out.Shutdown();
        Deliver();
    }

    SoundDecompressor* CreateSoundDecoder(int32_t codec) override {
        return CreateBuiltinSoundDecompressor(codec, nullptr);
    }
    bool IsSoundPaused() override { return false; }
    const SoundXform* GlobalSoundTransform() override { return &xf; }
    SoundXform* ScriptGlobalSoundTransform() override { return &xf; }
    void AdjustSoundCount(bool) override {}
    void QueueCompletedChannel(CSoundChannel* c) override { done.push_back(c); }
    void RequestFrameNow() override {}
    int32_t GetSoundBufferTime() override { return bufferTime; }
    void SetSoundBufferTime(int32_t seconds) override { bufferTime = seconds; }

    // What the player does each frame: ended channels leave the mixer and are told.
    void Deliver() {
        out.RemoveStoppedChannels();
        std::vector<CSoundChannel*> ended;
        ended.swap(done);
        for (CSoundChannel* c : ended) {
            if (c->completionTarget) c->completionTarget->SoundCompleted();
            c->Release();
        }
    }
    // The left and right samples of frame 10 of each of the next `buffers` buffers ({-1, -1}
    // while the output is closed).
    std::vector<std::pair<int, int>> Levels(int buffers) {
        std::vector<std::pair<int, int>> levels;
        for (int i = 0; i < buffers; ++i) {
            std::vector<int16_t> mixed;
            if (!out.Pull(mixed) || mixed.size() < 22)
                levels.push_back({-1, -1});
            else
                levels.push_back({mixed[20], mixed[21]});
        }
        return levels;
    }

    CaptureSoundOutput out;
    SoundXform xf;
    int32_t bufferTime = kDefaultSoundBufferTime;
    std::vector<CSoundChannel*> done;
};
