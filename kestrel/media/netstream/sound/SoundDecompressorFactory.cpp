/*
 * Maps codec numbers to decompressor objects and keeps the ones a stream has used. Get turns the
 * codec into a slot through SlotOf and, if asked to, fills an empty slot by calling the creator
 * with the player given to Init. The cache owns what its slots hold, so pointers from Get are
 * borrowed and end with Destroy, with another Init or with the cache itself.
 */
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"

#include "kestrel/media/netstream/sound/AdpcmDecompressor.h"
#include "kestrel/media/netstream/sound/G711Decompressor.h"
#include "kestrel/media/netstream/sound/NellymoserDecompressor.h"
#include "kestrel/media/netstream/sound/PcmDecompressor.h"
#include "kestrel/media/netstream/sound/SpeexDecompressor.h"
#include "kestrel/media/netstream/sound/AacSoundDecompressor.h"
#include "kestrel/media/sound/Mp3SoundDecompressor.h"

// The caller owns the new object. A codec added here also needs a case in SlotOf, or Get will
// answer null for it.
SoundDecompressor* CreateBuiltinSoundDecompressor(int32_t codec, CorePlayer* player)
{
    switch (codec) {
    case SoundDecompressor::kCodecPcm:
    case SoundDecompressor::kCodecPcmLittleEndian:
        return new PcmDecompressor(player);
    case SoundDecompressor::kCodecMp3:
        return new Mp3SoundDecompressor(player);
    case SoundDecompressor::kCodecAdpcm:
        return new AdpcmDecompressor(player);
    case SoundDecompressor::kCodecNellymoser16k:
    case SoundDecompressor::kCodecNellymoser8k:
    case SoundDecompressor::kCodecNellymoser:
        return new NellymoserDecompressor(player);
    case SoundDecompressor::kCodecAlaw:
    case SoundDecompressor::kCodecMulaw:
        return new G711Decompressor(player);
    case SoundDecompressor::kCodecSpeex:
        return new SpeexDecompressor(player);
    case SoundDecompressor::kCodecAac:
        return new AacSoundDecompressor(player);
    default:
        return nullptr;
    }
}

void SoundDecompressorCache::Init(CorePlayer* player, Creator create)
{
    // Decompressors already held belong to the former player and creator, so they go before either
    // is replaced.
    Destroy();
    player_ = player;
    create_ = create ? create : CreateBuiltinSoundDecompressor;
}

// Codecs that one class decodes share a slot: after Get made a decompressor for
// kCodecNellymoser16k, a Get for kCodecNellymoser8k returns that same object.
int SoundDecompressorCache::SlotOf(int32_t codec)
{
    switch (codec) {
    case SoundDecompressor::kCodecPcm:
    case SoundDecompressor::kCodecPcmLittleEndian:
        return kPcm;
    case SoundDecompressor::kCodecAdpcm:
        return kAdpcm;
    case SoundDecompressor::kCodecMp3:
        return kMp3;
    case SoundDecompressor::kCodecNellymoser16k:
    case SoundDecompressor::kCodecNellymoser8k:
    case SoundDecompressor::kCodecNellymoser:
        return kNellymoser;
    case SoundDecompressor::kCodecAlaw:
    case SoundDecompressor::kCodecMulaw:
        return kG711;
    case SoundDecompressor::kCodecAac:
        return kAac;
    case SoundDecompressor::kCodecSpeex:
        return kSpeex;
    default:
        return -1;
    }
}

SoundDecompressor* SoundDecompressorCache::Get(int32_t codec, bool create)
{
    const int slot = SlotOf(codec);
    if (slot < 0)
        return nullptr;
    if (!slots_[slot] && create)
        slots_[slot] = create_(codec, player_);
    return slots_[slot];
}

void SoundDecompressorCache::Destroy()
{
    for (SoundDecompressor*& d : slots_) {
        delete d;
        // Cleared so that Destroy can run again, as it does when the destructor follows an
        // explicit call.
        d = nullptr;
    }
}
