/*
 * Supplies the behaviour a decoder has until a subclass overrides it: no frames, status 0,
 * unlimited samples and always ready. Setup binds the descriptor and its data before it calls the
 * virtual OnSetup, so an override can already read both fields.
 */
#include "kestrel/media/codecs/SoundDecompressor.h"

#include "gc/FixedMalloc.h"
#include "kestrel/media/sound/SoundDescriptor.h"

void* SoundDecompressor::operator new(size_t size) { return corvex::FixedMalloc::allocDefaultFlags(size, corvex::FixedMalloc::kZero); }

void SoundDecompressor::operator delete(void* block) { corvex::FixedMalloc::freeInPartition(block, corvex::FixedMalloc::kDefault); }

int32_t SoundDecompressor::Setup(SoundDescriptor* d, bool reset, uint8_t mode) {
    descriptor = d;
    // A null descriptor clears both fields, and OnSetup still runs with that null, so overrides
    // have to accept it.
    sourceData = d ? d->data : nullptr;
    return OnSetup(d, reset, mode);
}

void SoundDecompressor::Restart(SoundDescriptor*) {}

int32_t SoundDecompressor::Decompress(uint8_t*, int32_t, int32_t*) { return 0; }

void SoundDecompressor::ClearResampling() {
    // The selected resampleFilter stays in place; only the position and the stored frames are
    // reset.
    resamplePhase = 0.0;
    resampleHistoryIndex = 0;
    for (HistoryFrame& h : resampleHistory) h = HistoryFrame{};
}

int32_t SoundDecompressor::GetStatus() { return 0; }

int32_t SoundDecompressor::Conceal(int16_t*, int32_t) { return 0; }

int32_t SoundDecompressor::SamplesAvailable() { return kUnlimitedSamples; }

int32_t SoundDecompressor::ActivityLevel() { return 100; }

bool SoundDecompressor::PacketPending(const uint8_t*, int32_t) { return false; }

bool SoundDecompressor::AppendCodecInfo(KestrelString*) { return false; }

bool SoundDecompressor::Flush(SoundDescriptor*) { return false; }

// The table belongs to the shared list that SoundPolyphaseFilter::Find searches, so the pointer is
// dropped and not deleted.
SoundDecompressor::~SoundDecompressor() { resampleFilter = nullptr; }

bool SoundDecompressor::IsReady() { return true; }

intptr_t SoundDecompressor::QueryAudioSource(SoundAudioSource* source, intptr_t argument) {
    return source != nullptr ? source->Query(8, argument) : 0;
}

bool SoundDecompressor::HandleMessage(void*) { return true; }

int32_t SoundDecompressor::OnSetup(SoundDescriptor*, bool, uint8_t) { return 0; }

bool SoundDecompressor::IsKnownCodec(int32_t formatFlags) {
    // The mask ignores the low four bits: 0x2F becomes 0x20 and matches kCodecMp3, while 0x90
    // matches no case.
    switch (formatFlags & 0xFFF0) {
        case kCodecPcm:
        case kCodecAdpcm:
        case kCodecMp3:
        case kCodecPcmLittleEndian:
        case kCodecNellymoser16k:
        case kCodecNellymoser8k:
        case kCodecNellymoser:
        case kCodecAlaw:
        case kCodecMulaw:
        case kCodecAac:
        case kCodecSpeex:
        case kCodecScriptPcm:
            return true;
        default:
            return false;
    }
}
