#pragma once
// How manifests and container parsers describe a presentation to the listener:
// its audio, video and text tracks and its bit-rate profiles.
#include <cstdint>
#include <cstring>

#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/manifests/ProfileMatchIndex.h"

// One audio, video or text track. The texts are not owned: they point into the
// producer's strings or at literals, so an entry must not outlive its producer.
struct TrackEntry {
    const char* name = nullptr;
    const char* language = nullptr;
    uint8_t isDefault = 0;
    uint8_t autoselect = 0;
    uint8_t forced = 0;
    int32_t kind = 0;             // text: 0 CEA-608 channel, 1 CEA-708 service, 2 subtitle rendition
    uint8_t available = 0;        // text: the caption channel carries data
    int32_t id = -1;              // audio tracks found inside a transport stream: their pid
    const void* owner = nullptr;  // the producer's object behind the entry (a DASH adaptation set)
};

// One bit-rate profile.
struct ProfileEntry {
    int32_t bandwidth = 0;
    int32_t width = 0;
    int32_t height = 0;
    char codecs[128] = {};
    uint8_t audioOnly = 0;
    uint8_t iFrameOnly = 0;
    float weight = 1.0f;
    int32_t reserved = 0;
    int32_t uniqueId = 0;
};

struct TrackDescriptionSet {
    TrackDescriptionSet() = default;
    ~TrackDescriptionSet() { Clear(); }
    TrackDescriptionSet(const TrackDescriptionSet&) = delete;
    TrackDescriptionSet& operator=(const TrackDescriptionSet&) = delete;

    // Deletes every entry, last first, keeping the arrays' capacity.
    void Clear() {
        ClearList(audio);
        ClearList(video);
        ClearList(text);
        ClearProfiles();
    }
    void ClearProfiles() {
        ClearList(profiles);
        matches.Clear();
        indexed = 0;
    }
    // A track that names no language is told as "unknown", as the default tracks are.
    bool AddAudio(const TrackEntry& e) { return AddTo(audio, Named(e)); }
    bool AddVideo(const TrackEntry& e) { return AddTo(video, Named(e)); }
    bool AddText(const TrackEntry& e) { return AddTo(text, Named(e)); }
    bool InsertText(uint32_t index, const TrackEntry& e) { return AddTo(text, Named(e), index); }
    bool AddProfile(const ProfileEntry& e) {
        SyncMatches();
        if (!AddTo(profiles, e)) return false;
        SyncMatches();
        return true;
    }
    // The description of a profile record (its bandwidth, size, codecs text of
    // 128 bytes, flags and rate), added once; uniqueId as the caller gives it.
    template <typename Profile>
    bool DescribeProfile(const Profile& p, const char (&codecs)[128], uint8_t iFrameOnly, int32_t uniqueId) {
        ProfileEntry e;
        e.bandwidth = p.bandwidth;
        e.width = p.width;
        e.height = p.height;
        memcpy(e.codecs, codecs, sizeof e.codecs);
        e.audioOnly = p.audioOnly;
        e.iFrameOnly = iFrameOnly;
        e.weight = p.rate;
        e.uniqueId = uniqueId;
        return AddProfileOnce(e);
    }
    // Adds e unless an entry describes the same profile: equal bandwidth and
    // flags, sizes and codecs equal or unknown on either side.
    bool AddProfileOnce(const ProfileEntry& e) {
        SyncMatches();
        if (matches.HasMatch(e)) return false;
        return AddProfile(e);
    }
    // Entries compared by AddProfileOnce so far.
    uint64_t ProfileComparisons() const { return matches.Comparisons(); }

    KernelArray<TrackEntry*> audio;
    KernelArray<TrackEntry*> video;
    KernelArray<TrackEntry*> text;
    KernelArray<ProfileEntry*> profiles;

private:
    ProfileMatchIndex matches;
    uint32_t indexed = 0;  // profiles[0, indexed) are in matches

    // Files the entries the index has not seen; starts it again when entries were
    // removed behind its back (the list's owner may empty it directly).
    void SyncMatches() {
        if (indexed > profiles.count) {
            matches.Clear();
            indexed = 0;
        }
        for (; indexed < profiles.count; ++indexed) matches.Add(profiles[indexed]);
    }
    static TrackEntry Named(TrackEntry e) {
        if (!e.language || !e.language[0]) e.language = "unknown";
        return e;
    }
    template <typename E>
    static void ClearList(KernelArray<E*>& list) {
        for (uint32_t i = list.count; i-- > 0;) delete list[i];
        list.Clear();
    }
    template <typename E>
    static bool AddTo(KernelArray<E*>& list, const E& e, uint32_t index = UINT32_MAX) {
        E* copy = new E(e);
        if (list.InsertAt(index == UINT32_MAX ? list.count : index, copy)) return true;
        delete copy;
        return false;
    }
};

// What the parsers call their track list.
using TrackList = TrackDescriptionSet;
