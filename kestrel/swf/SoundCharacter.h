#pragma once
// What the movie keeps of its sounds: a sound character's descriptor over its own copy of
// the sample data, and a timeline's stream-sound state with the blocks read ahead for the
// mixer.
#include <cstdint>
#include <deque>
#include <vector>

#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/swf/CharacterDef.h"

class CSoundMixer;
class ScriptThread;

// The type data of a sound character. The samples are copied out of the movie's image,
// which may move while the movie loads; a character that goes stops its sounds first.
struct SoundCharacter : CharacterDef::Attachment {
    ~SoundCharacter() override;
    SoundDescriptor descriptor;
    std::vector<uint8_t> samples;
    bool variant = false;       // DefineSound's later code
    CSoundMixer* mixer = nullptr;  // where it was last started
};

// A timeline's stream sound.
struct StreamSound : CSoundChannel::TimelineLink {
    // One stream block read ahead: its bytes, frames, and the MP3 seek of the block.
    struct Block {
        std::vector<uint8_t> bytes;
        int32_t frames = 0;
        int32_t seek = 0;
        bool hasSeek = false;
    };
    // Blocks kept ready for the mixer.
    static constexpr size_t kReadAhead = 8;

    // The timeline's own transform, then those of the timelines above it.
    void EffectiveTransform(SoundXform* out) override
    {
        *out = transform;
        for (const SoundXform& above : ancestors)
            SoundXform::Concat(out, out, &above);
    }
    bool StreamFinished() override { return ended && blocks.empty(); }
    const void* Movie() const override;
    TimelineLink* MovieRootTimeline() override;

    bool waiting = false;
    bool ended = false;
    int32_t playbackFormat = 0x0B;
    SoundDescriptor descriptor;
    int32_t syncSamplesPerBlock = 0;
    CSoundChannel* instance = nullptr;
    int32_t fetchFrame = 0;
    int32_t nextTag = 0;
    bool blockInFrame = false;  // a block was read since the last frame boundary
    SoundXform transform;       // the timeline's transform (script sound API)
    // The transforms of the timelines above, nearest first; guarded by the mixer lock.
    std::vector<SoundXform> ancestors;
    ScriptThread* owner = nullptr;  // the timeline
    CSoundMixer* mixer = nullptr;
    std::deque<Block> blocks;   // guarded by the mixer lock
    Block playing;              // the block the decoder reads
};
