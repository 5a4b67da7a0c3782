#pragma once
// The player's sound decompressors by codec (format flags masked with 0xFFF0), and the
// small per-kind cache through which a NetStream's audio path keeps one of each.
#include <cstdint>

class CorePlayer;
class SoundDecompressor;

// The decompressor of the codec for the player, or null for a codec that has none here.
// Uncompressed sound, ADPCM, MP3, AAC and the speech codecs (Nellymoser, G.711, Speex) are
// built; the sound API's extraction (0x100) is made by the sound object itself and answers null.
SoundDecompressor* CreateBuiltinSoundDecompressor(int32_t codec, CorePlayer* player);

class SoundDecompressorCache {
public:
    using Creator = SoundDecompressor* (*)(int32_t codec, CorePlayer* player);
    // One slot per kind, in this order.
    enum Slot { kPcm, kAdpcm, kMp3, kNellymoser, kSpeex, kAac, kG711, kSlotCount };

    SoundDecompressorCache() = default;
    ~SoundDecompressorCache() { Destroy(); }
    SoundDecompressorCache(const SoundDecompressorCache&) = delete;
    SoundDecompressorCache& operator=(const SoundDecompressorCache&) = delete;

    // Clears the slots; `create` fills empty ones (the player's own choice of decompressor).
    void Init(CorePlayer* player, Creator create = CreateBuiltinSoundDecompressor);
    // The codec's decompressor; an empty slot is filled only when `create` is true. Null
    // for codecs without a slot.
    SoundDecompressor* Get(int32_t codec, bool create);
    // Deletes every decompressor held.
    void Destroy();
    // The slot of a codec, or -1.
    static int SlotOf(int32_t codec);

private:
    CorePlayer* player_ = nullptr;
    Creator create_ = CreateBuiltinSoundDecompressor;
    SoundDecompressor* slots_[kSlotCount] = {};
};
