// Which rendition serves a variant, the user's track selection, and the track
// table the timeline hands to the player.
#include <cstring>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"

namespace {

bool Equal(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

// The kinds here are 1 audio, 2 subtitles and 3 video. SelectTrack numbers its kinds differently
// (2 is video and 3 is text), so the two must not be mixed.
bool IsType(const UTF8String& type, int32_t kind) {
    switch (kind) {
        case 1: return type.CompareCString("AUDIO") == 0;
        case 2: return type.CompareCString("SUBTITLES") == 0;
        case 3: return type.CompareCString("VIDEO") == 0;
        default: return false;
    }
}

const char* TextOf(const UTF8String& s) { return s.data ? s.data : ""; }

// The first ten text entries are taken as the caption channels, four CEA-608 and then six CEA-708,
// so cea708Present[2] goes to entry 6. This relies on BuildTrackTable letting the captions control
// fill the table before subtitle renditions are added.
void SetAvailability(TrackDescriptionSet& tracks, const ManifestBase& m) {
    if (tracks.text.count < 10) return;
    for (int32_t i = 0; i < 4; ++i) tracks.text[uint32_t(i)]->available = m.cea608Present[i];
    for (int32_t i = 0; i < 6; ++i) tracks.text[uint32_t(4 + i)]->available = m.cea708Present[i];
}

}  // namespace

// The rendition with the user's chosen name wins, then the last one marked default, then the first
// of the group. With A, B (default) and C (default) and no matching name, C is returned. The
// result points into renditions and is not a copy.
HLSRenditionInfo* HLSManifest::FindRendition(const UTF8String& group, int32_t type) {
    const UTF8String* selected = type == 1 ? &audioName : type == 3 ? &videoName : nullptr;
    // A subtitle name counts only while a subtitle rendition is selected. With captions selected
    // the name is something like "CC1", which must not pick a rendition.
    if (type == 2 && subtitleKind == 2) selected = &subtitleName;
    HLSRenditionInfo* first = nullptr;
    HLSRenditionInfo* lastDefault = nullptr;
    for (HLSRenditionInfo& r : renditions) {
        if (!Equal(r.groupId, group) || !IsType(r.type, type)) continue;
        if (selected && selected->length && Equal(r.name, *selected)) return &r;
        if (!first) first = &r;
        if (r.isDefault) lastDefault = &r;
    }
    return lastDefault ? lastDefault : first;
}

// Fills only names that are still empty, so an earlier audio or video choice survives. The
// subtitle choice is reset to "CC1" each time.
void HLSManifest::ChooseDefaultNames() {
    auto take = [&](const HLSRenditionInfo& r) {
        if (IsType(r.type, 1) && audioName.length == 0) {
            audioName = r.name;
            audioNumber = 0;
            audioKey = UTF8String();
        }
        if (IsType(r.type, 3) && videoName.length == 0) videoName = r.name;
    };
    // Defaults go first. The second pass over all renditions then finds a name missing only if no
    // default supplied it.
    for (const HLSRenditionInfo& r : renditions)
        if (r.isDefault) take(r);
    subtitleName.InitFromCString("CC1");
    subtitleKind = 0;
    for (const HLSRenditionInfo& r : renditions) take(r);
    if (audioName.length == 0) {
        // The same text as the fallback entry in BuildTrackTable, so selecting that entry is not
        // seen as a change.
        audioName.InitFromCString("Main Audio");
        audioNumber = 0;
        audioKey = UTF8String();
    }
    if (videoName.length == 0) videoName.InitFromCString("Main Video");
}

void HLSManifest::BuildTrackTable(HLSMediaPlaylist* v) {
    auto fromGroup = [&](const UTF8String& group, int32_t type, const char* fallback, bool video) {
        bool added = false;
        if (group.length) {
            for (const HLSRenditionInfo& r : renditions) {
                if (!Equal(r.groupId, group)) continue;
                TrackEntry e;
                e.name = TextOf(r.name);
                e.language = TextOf(r.language);
                e.isDefault = r.isDefault;
                e.autoselect = r.autoselect;
                e.forced = r.forced;
                e.kind = type;
                // The add call stands on the left of || on purpose: the other way round, the first
                // success would short-circuit it and later renditions would be left out.
                added = (video ? tracks.AddVideo(e) : tracks.AddAudio(e)) || added;
            }
        }
        // With no group, or none of its renditions added, one entry of unknown language stands for
        // the sound or picture in the variant itself.
        if (added) return;
        TrackEntry e;
        e.name = fallback;
        e.language = "unknown";
        if (video)
            tracks.AddVideo(e);
        else
            tracks.AddAudio(e);
    };
    fromGroup(v->audioGroup, 1, "Main Audio", false);
    fromGroup(v->videoGroup, 3, "Main Video", true);
    if (ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr) {
        // Has to come before the subtitle renditions, because SetAvailability finds the caption
        // channels by their position at the front.
        cc->GetTracks(&tracks);
        SetAvailability(tracks, *this);
    }
    if (v->subtitlesGroup.length) {
        for (const HLSRenditionInfo& r : renditions) {
            if (!Equal(r.groupId, v->subtitlesGroup)) continue;
            TrackEntry e;
            e.name = TextOf(r.name);
            e.language = TextOf(r.language);
            e.kind = 2;
            e.isDefault = r.isDefault;
            e.autoselect = r.autoselect;
            e.forced = r.forced;
            e.available = 1;
            tracks.AddText(e);
        }
    }
    auto addProfile = [&](const HLSMediaPlaylist* p) {
        tracks.DescribeProfile(*p, p->codecs, p->iFrameOnly, BitrateProfile::LastIssuedId());
    };
    for (const HLSMediaPlaylist* p : variants) addProfile(p);
    for (const HLSMediaPlaylist* p : iFramePlaylists) addProfile(p);
}

// Audio tracks found inside the stream replace the audio list only if no rendition matches the
// first variant's audio group. The list is rebuilt on each such call, so entry pointers taken
// earlier become invalid.
TrackDescriptionSet* HLSManifest::RefreshTrackTable() {
    SetAvailability(tracks, *this);
    bool grouped = false;
    if (variants.count)
        for (const HLSRenditionInfo& r : renditions) grouped = grouped || Equal(r.groupId, variants[0]->audioGroup);
    if (!grouped && embeddedTracks.count) {
        for (uint32_t i = tracks.audio.count; i-- > 0;) delete tracks.audio[i];
        tracks.audio.Clear();
        // The lowest pid becomes the default and -1 counts as no pid: with 258, 257 and -1 the
        // choice is 257. If all are -1, none is default.
        int32_t lowest = -1;
        for (const EmbeddedTrackInfo& t : embeddedTracks)
            if (t.pid != -1 && (lowest == -1 || t.pid < lowest)) lowest = t.pid;
        for (const EmbeddedTrackInfo& t : embeddedTracks) {
            TrackEntry e;
            e.name = TextOf(t.description);
            e.language = t.language;
            e.id = t.pid;
            e.isDefault = t.pid != -1 && t.pid == lowest;
            tracks.AddAudio(e);
        }
    }
    return &tracks;
}

// The index i refers to the track table for kinds 1 to 3. Kinds 4, 5 and 6 choose audio by number,
// key or name, and setting one clears the other two. The changed flag is raised only for audio and
// video; a text choice is carried out here and leaves it false.
int32_t HLSManifest::SelectTrack(int32_t kind, int32_t i, const UTF8String& s, bool* changed) {
    *changed = false;
    auto inList = [&](const KernelArray<TrackEntry*>& list) { return i >= 0 && uint32_t(i) < list.count; };
    switch (kind) {
        case 1: {
            if (!inList(tracks.audio)) return kInvalidParameter;
            if (audioName.CompareCString(tracks.audio[uint32_t(i)]->name) != 0) {
                *changed = true;
                audioName.InitFromCString(tracks.audio[uint32_t(i)]->name);
                audioNumber = 0;
                audioKey = UTF8String();
            }
            return kSuccess;
        }
        case 2: {
            if (!inList(tracks.video)) return kInvalidParameter;
            if (videoName.CompareCString(tracks.video[uint32_t(i)]->name) != 0) {
                *changed = true;
                videoName.InitFromCString(tracks.video[uint32_t(i)]->name);
            }
            return kSuccess;
        }
        case 3: {
            if (!inList(tracks.text)) return kInvalidParameter;
            const TrackEntry* e = tracks.text[uint32_t(i)];
            // Name and kind are both compared, since a caption channel and a subtitle rendition
            // may share a name.
            if (subtitleName.CompareCString(e->name) == 0 && subtitleKind == e->kind) return kSuccess;
            HLSMediaPlaylist* serving = Serving();
            // Documents of the group's default rendition are fetched while captions are on, before
            // any subtitle is chosen.
            const HLSRenditionInfo* fetched = serving ? FindRendition(serving->subtitlesGroup, 2) : nullptr;
            // FindRendition reads these two fields, so the lookup of fetched must come before them
            // and the lookup of chosen after.
            subtitleName.InitFromCString(e->name);
            subtitleKind = static_cast<uint8_t>(e->kind);
            int32_t number = 0;
            // Counts the entries of the same kind directly before this one. If entries 10 and 11
            // have kind 2 and entry 9 does not, i = 11 gives 1.
            for (int32_t k = i - 1; k >= 0 && tracks.text[uint32_t(k)]->kind == e->kind; --k) ++number;
            ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr;
            HLSRenditionInfo* chosen = serving && e->kind == 2 ? FindRendition(serving->subtitlesGroup, 2) : nullptr;
            if (cc && e->kind == 2) cc->SetLanguage(e->language);
            // Choosing the rendition whose documents are already there keeps them: the stream may
            // have been fetched to its end, and nothing would bring them again.
            if (e->kind == 2 && chosen != fetched) {
                if (cc) cc->Flush();
                // The flush discards what was delivered, so the marks are cleared in all loaded
                // subtitle playlists; a segment still marked would count as already handed over.
                for (HLSRenditionInfo& r : renditions) {
                    if (!IsType(r.type, 2) || !r.manifest) continue;
                    for (HLSMediaPlaylist* p : r.manifest->variants)
                        for (HLSSegment* seg : p->segments) seg->delivered = 0;
                }
                // LoadRenditions skips a rendition without this mark, so this is what gets the new
                // choice fetched.
                if (chosen) chosen->loadPending = 1;
            }
            if (cc) cc->SelectTrack(e->kind, number);
            return kSuccess;
        }
        case 4:
            if (i != audioNumber) {
                *changed = true;
                audioName = UTF8String();
                audioKey = UTF8String();
                audioNumber = i;
            }
            return kSuccess;
        case 5:
            // A null text clears the key, which is a change only if one was set.
            if ((!s.data && audioKey.length) || (s.data && !Equal(s, audioKey))) {
                *changed = true;
                audioNumber = 0;
                audioKey = s;
                audioName = UTF8String();
            }
            return kSuccess;
        case 6:
            if (!Equal(s, audioName)) {
                *changed = true;
                audioNumber = 0;
                audioName = s;
                audioKey = UTF8String();
            }
            return kSuccess;
        default:
            return kSuccess;
    }
}

// Both arguments are ignored: the whole cache is emptied whatever the range. Flushing and clearing
// the marks belong together, or the flushed segments would still count as delivered.
void HLSManifest::ResetSubtitleCache(int64_t, int64_t) {
    if (ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr) cc->Flush();
    for (HLSRenditionInfo& r : renditions) {
        if (!IsType(r.type, 2) || !r.manifest || !r.manifest->current) continue;
        for (HLSSegment* seg : r.manifest->current->segments) seg->delivered = 0;
    }
}

// Only renditions already parsed count. One that is named by the variant but not yet loaded gives
// false.
bool HLSManifest::HasAlternateRenditions() {
    HLSMediaPlaylist* q = Serving();
    if (!q) return false;
    HLSRenditionInfo* audio = q->audioGroup.length ? FindRendition(q->audioGroup, 1) : nullptr;
    HLSRenditionInfo* video = q->videoGroup.length ? FindRendition(q->videoGroup, 3) : nullptr;
    return (audio && audio->manifest) || (video && video->manifest);
}

bool HLSManifest::HasMatchingMediaGroup() {
    if (!variants.count) return false;
    for (const HLSRenditionInfo& r : renditions)
        if (Equal(r.groupId, variants[0]->audioGroup)) return true;
    return false;
}

// INT64_MAX marks an unknown time base. The serving variant and its loaded audio and video
// renditions must all have one; a rendition not loaded yet does not stand in the way, and
// subtitles are not looked at.
bool HLSManifest::HasTimeMapping() {
    HLSMediaPlaylist* q = Serving();
    if (!q || q->timeBase == INT64_MAX) return false;
    for (int32_t type : {1, 3}) {
        const UTF8String& group = type == 1 ? q->audioGroup : q->videoGroup;
        HLSRenditionInfo* r = group.length ? FindRendition(group, type) : nullptr;
        // A loaded rendition without a current playlist has no time base to offer and counts as
        // unmapped.
        if (r && r->manifest && (!r->manifest->current || r->manifest->current->timeBase == INT64_MAX)) return false;
    }
    return true;
}
