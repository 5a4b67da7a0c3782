// The streamer's key table: one decryptor per key entry, shared by every
// track that reads with that key, each track keeping its own decryption state.
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"

namespace {

constexpr int32_t kNoDecryptor = 56;  // what a pass ends with when no decryptor could be made

}  // namespace

int32_t HTTPStreamer::PrepareKey(DecryptionInfo* key, int32_t* index) {
    *index = -1;
    // Every HLS key description matches the first entry.
    if (manifestKind == 3 && keyTable.count) {
        *index = 0;
        return kSuccess;
    }
    auto* decryptor = engine ? dynamic_cast<SegmentDecryptor*>(engine->CreateComponent(kSegmentDecryptor)) : nullptr;
    if (!decryptor) {
        state = kStreamerStopped;
        Notify(kComponentCreationFailure, UTF8String(""), true);
        return kNoDecryptor;
    }
    KeyEntry entry;
    entry.decryptor = decryptor;
    entry.method = key ? key->GetMethod() : 0;
    MutexLocker l(&lock);
    if (!keyTable.Append(entry)) {
        engine->DestroyComponent(decryptor);
        return kOutOfMemory;
    }
    *index = int32_t(keyTable.count) - 1;
    return kSuccess;
}

void HTTPStreamer::PrepareFirstKey() {
    if (firstKeyPrepared || !timeline) return;
    SegmentRequest request;
    if (timeline->GetSegment(&request, 0) == kSuccess && request.set && request.set->GetStreamCount() > 0) {
        DecryptionInfo* key = request.set->GetDecryptionInfo(0, false);
        int32_t index = -1;
        if (!key || key->GetMethod() == kDecryptNone || PrepareKey(key, &index) == kSuccess) firstKeyPrepared = true;
    }
    for (SegmentSet* extra : request.extraSets) delete extra;
    request.extraSets.Clear();
}

int32_t HTTPStreamer::PrepareTrackKey(DecryptionInfo* key) {
    const uint32_t track = uint32_t(currentTrack.load());
    int32_t index = activeKeyIndex;
    if (index < 0) {
        const int32_t r = PrepareKey(key, &index);
        if (r != kSuccess) return r;
        MutexLocker l(&lock);
        activeKeyIndex = index;
    }
    if (track >= trackDecryptors.count || uint32_t(index) >= keyTable.count) return kSuccess;
    SegmentDecryptor* decryptor = keyTable[uint32_t(index)].decryptor;
    SegmentDecryptor*& slot = trackDecryptors[track];
    if (slot && slot != decryptor) {
        // The track leaves the other key's decryptor: nothing reads through it any more.
        ParserComponent* parser = track < trackParsers.count ? trackParsers[track] : nullptr;
        if (parser && parser->Source() == slot) parser->SetSource(nullptr);
        slot->Attach(nullptr);
    }
    slot = decryptor;
    return kSuccess;
}

void HTTPStreamer::WireTrack(int32_t track, int32_t method) {
    const uint32_t t = uint32_t(track);
    if (t >= trackDecryptors.count || t >= segmentBuffers.count || !trackDecryptors[t] || !segmentBuffers[t]) return;
    SegmentDecryptor* decryptor = trackDecryptors[t];
    LoaderComponent* loader = t < segmentLoaders.count ? segmentLoaders[t] : nullptr;
    ParserComponent* parser = t < trackParsers.count ? trackParsers[t] : nullptr;
    if (!loader || !parser) return;
    if (method == kDecryptSampleAES) {
        // Sample by sample, on the way to the presenter: the bytes go straight in.
        if (parser->Source() != loader) loader->Attach(parser);
        return;
    }
    if (decryptor->Input() != loader) loader->Attach(decryptor);
    if (parser->Source() != decryptor) decryptor->Attach(parser);
    decryptor->SelectState(segmentBuffers[t]);
}

void HTTPStreamer::DecryptSample(MediaSample* sample) {
    if (!(sample->flags & kSampleFlagEncrypted) || (manifestKind != 3 && manifestKind != 5) || activeKeyIndex < 0 ||
        uint32_t(activeKeyIndex) >= keyTable.count)
        return;
    const KeyEntry& entry = keyTable[uint32_t(activeKeyIndex)];
    entry.decryptor->DecryptSample(sample, entry.method);
}

void HTTPStreamer::RemoveKeys() {
    for (DecryptionState* s : segmentBuffers)
        if (s) s->Release();
    segmentBuffers.Clear();
    trackDecryptors.Clear();
    for (KeyEntry& e : keyTable) DestroyDecryptor(e.decryptor);
    keyTable.Clear();
    activeKeyIndex = -1;
    firstKeyPrepared = false;
}

void HTTPStreamer::OnVideoDimensions(int64_t time, int32_t width, int32_t height) {
    MutexLocker l(&lock);
    abr.RecordProfileDimensions(time, width, height);
}

void HTTPStreamer::NoteProfilePlaying(int64_t time, BitrateProfile* profile) {
    MutexLocker l(&lock);
    abr.NoteProfilePlaying(time, profile);
}
