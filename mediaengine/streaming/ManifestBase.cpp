/*
 * Keeps a manifest alive by reference count and holds the state its periods and parsers share,
 * chiefly the embedded track list and the tag subscriptions. Tracks enter through
 * AddEmbeddedTrack, which raises a flag that TakeEmbeddedTracksChanged reads and clears. The cue
 * point and tag range queries give empty defaults for derived manifests to override.
 */
#include "mediaengine/streaming/ManifestBase.h"

#include <cstring>

#include "mediaengine/kernel/Atomic.h"

namespace {

int32_t profileCounter = 0;

int32_t NextProfileId() { return AtomicIncrement(&profileCounter); }

}  // namespace

BitrateProfile::BitrateProfile() : id(NextProfileId()) {}

int32_t BitrateProfile::LastIssuedId() { return __atomic_load_n(&profileCounter, __ATOMIC_ACQUIRE); }

ManifestBase::ManifestBase(const UTF8String& u, PeriodTimeline* t, IEngine* e, bool redirect, NetworkingParams* n)
    : url(u), timeline(t), engine(e), useRedirectedUrl(redirect), networkSettings(n) {}

ManifestBase::~ManifestBase() = default;

void ManifestBase::Destroy() { delete this; }

void ManifestBase::AddRef() { AtomicIncrement(&refCount); }

void ManifestBase::Release() {
    // The count starts at 1 for the creator, so the last Release deletes the object and the caller
    // must not touch it afterwards.
    if (AtomicDecrement(&refCount) == 0) Destroy();
}

const UTF8String& ManifestBase::EffectiveUrl() const {
    return useRedirectedUrl && redirectedUrl.length != 0 ? redirectedUrl : url;
}

bool ManifestBase::IsCaptionChannelPresent(int32_t kind, int32_t index) const {
    if (kind == 0 && index >= 0 && index < 4) return cea608Present[index];
    if (kind == 1 && index >= 0 && index < 6) return cea708Present[index];
    return false;
}

// A last below first means an empty range, so a loop from 0 through -1 runs zero times.
void ManifestBase::GetCuePointRange(int64_t, int64_t, int32_t* first, int32_t* last) {
    *first = 0;
    *last = -1;
}

void ManifestBase::GetSubscribedTagRange(int64_t, int64_t, int32_t* first, int32_t* last) {
    *first = 0;
    *last = -1;
}

int32_t ManifestBase::AddEmbeddedTrack(int32_t pid, const char* language, int32_t descriptionLength,
                                       const char* description) {
    // The first entry for a pid wins; a repeat neither updates it nor raises the changed flag.
    for (const EmbeddedTrackInfo& t : embeddedTracks)
        if (t.pid == pid) return 0;
    EmbeddedTrackInfo track;
    track.pid = pid;
    if (language) {
        for (int i = 0; i < 3 && language[i]; ++i) track.language[i] = language[i];
    }
    track.descriptionLength = descriptionLength;
    if (description) {
        UTF8String full;
        full.InitFromLatin1(description);
        // The length limits the converted UTF-8 bytes, not the Latin-1 input: "é" becomes C3 A9,
        // so a length of 1 backs up to 0 and leaves an empty description.
        uint64_t keep = descriptionLength > 0 ? static_cast<uint64_t>(descriptionLength) : 0;
        if (keep > full.length) keep = full.length;
        // A cut inside a two-byte sequence would leave half a character.
        while (keep > 0 && keep < full.length && (static_cast<uint8_t>(full.data[keep]) & 0xC0) == 0x80) --keep;
        track.description.InitFromBytes(keep, full.data);
    } else {
        track.description.InitFromCString("");
    }
    if (!embeddedTracks.Append(track)) return 0;
    embeddedTracksChanged = true;
    return 0;
}

bool ManifestBase::TakeEmbeddedTracksChanged() {
    const bool changed = embeddedTracksChanged;
    embeddedTracksChanged = false;
    return changed;
}

void ManifestBase::SubscribeTag(const UTF8String& name) {
    TagSubscription s;
    s.name = name;
    tagSubscriptions.Append(s);
}

void ManifestBase::GetSubscribedTags(KernelArray<TagSubscription>* target) const {
    while (target->count) target->RemoveAt(target->count - 1);
    // Stops at the first failed append, so target then holds the leading subscriptions in order.
    for (const TagSubscription& s : tagSubscriptions)
        if (!target->Append(s)) break;
}

// The result is this same object, so changes show through both pointers and the caller owes one
// Release.
ManifestBase* ManifestBase::Clone() {
    AddRef();
    return this;
}
