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
#include "kestrel/swf/ScriptBuffer.h"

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

// A sound tag a stream's read-ahead passed (a sound definition or an event sound's start):
// the stream owns it, and the frame loop carries it out once the mixer has taken the block
// that follows it, so that it sounds where the stream is.
struct StreamSoundTag {
    int32_t code = 0;
    int32_t body = 0;  // the body's start in the image
    int32_t end = 0;
};

// A timeline's stream sound. Its read-ahead runs on the frame-loop thread and on the thread
// that mixes, always under the mixer lock, over the movie's image up to the end the frame loop
// last saw loaded.
struct StreamSound : CSoundChannel::TimelineLink {
    ~StreamSound() override { ScriptBuffer::Release(image); }
    // One stream block read ahead: its bytes, frames, the MP3 seek of the block, and the
    // sound tags read before it.
    struct Block {
        std::vector<uint8_t> bytes;
        int32_t frames = 0;
        int32_t seek = 0;
        bool hasSeek = false;
        std::vector<StreamSoundTag> tags;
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
    // Reads the tags after the last one read until the blocks kept ready are full, the stream
    // ends or its data has not arrived. False when it has ended, waits for data that is still
    // loading, or met a corrupt tag. Touches nothing but this state and the image.
    bool ReadAhead();

    bool waiting = false;
    bool ended = false;
    int32_t playbackFormat = 0x0B;
    // A stream head was read whole: a block before one has no format to play.
    bool headRead = false;
    SoundDescriptor descriptor;
    int32_t syncSamplesPerBlock = 0;
    CSoundChannel* instance = nullptr;
    int32_t fetchFrame = 0;
    int32_t startTag = 0;  // the block tag the stream started at
    int32_t nextTag = 0;
    bool blockInFrame = false;  // a block was read since the last frame boundary
    // What the read-ahead reads, set by the frame loop: the movie's image (a reference of its
    // own), the end of the timeline's tags loaded so far and whether the whole file is.
    ScriptBuffer* image = nullptr;
    int32_t loadedEnd = 0;
    bool imageComplete = false;
    bool corrupt = false;  // a corrupt tag header, for the frame loop to halt the player on
    SoundXform transform;       // the timeline's transform (script sound API)
    // The transforms of the timelines above, nearest first; guarded by the mixer lock.
    std::vector<SoundXform> ancestors;
    ScriptThread* owner = nullptr;  // the timeline
    CSoundMixer* mixer = nullptr;
    std::deque<Block> blocks;   // guarded by the mixer lock
    Block playing;              // the block the decoder reads
    // Guarded by the mixer lock: the sound tags read since the last block, and those whose
    // block the mixer took, for the frame loop.
    std::vector<StreamSoundTag> tagsRead;
    std::vector<StreamSoundTag> tagsDue;
    // The read-ahead found the data short since the frame loop last looked (guarded by the
    // mixer lock); the player's time the frame loop noted for it, -1 before the first.
    bool stallSeen = false;
    int32_t stallTime = -1;
};
