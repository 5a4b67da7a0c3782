#pragma once
// What the sound mixer asks of the player a channel plays for. The player core implements
// it; the mixer lies below the player and knows it only through this.
#include <cstdint>
#include <string>

class SoundDecompressor;
class CSoundChannel;
struct SoundXform;

class SoundPlayerLink {
public:
    virtual ~SoundPlayerLink() = default;
    // A decoder for the codec code (format & 0xFFF0), owned by the caller; null when the
    // player has none.
    virtual SoundDecompressor* CreateSoundDecoder(int32_t codec) = 0;
    // Sounds of this player stay silent while it is paused.
    virtual bool IsSoundPaused() = 0;
    // The player's global transform (the identity unless a script set one).
    virtual const SoundXform* GlobalSoundTransform() = 0;
    // The same transform for scripts to change; null when they cannot.
    virtual SoundXform* ScriptGlobalSoundTransform() { return nullptr; }
    // The player's sound buffer time in seconds, which scripts of both languages set: a stream
    // that ran dry plays on once that much of it has arrived.
    static constexpr int32_t kDefaultSoundBufferTime = 5;
    virtual int32_t GetSoundBufferTime() { return kDefaultSoundBufferTime; }
    virtual void SetSoundBufferTime(int32_t /*seconds*/) {}
    // One more (true) or one fewer (false) sound plays.
    virtual void AdjustSoundCount(bool increment) = 0;
    // A finished channel that asked for its completion event, with the list's reference:
    // the player delivers the event on its own thread and then releases the channel.
    virtual void QueueCompletedChannel(CSoundChannel* channel) = 0;
    // A sound ended on the render thread: run the next frame at once.
    virtual void RequestFrameNow() = 0;
    // The mixer mixed a buffer with sound of this player; called on the thread that mixes.
    virtual void SoundProduced() {}
    // The folder the player writes its diagnostic files to; empty when it has none.
    virtual std::string DiagnosticFolder() { return {}; }
};
