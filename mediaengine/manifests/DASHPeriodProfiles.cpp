// The bit-rate profiles of a DASH period and the client's track choice.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"

namespace {

constexpr uint32_t kTextFlag = 4;
constexpr uint32_t kAudioOnlyFlags = 2;

bool IsTrickRepresentation(const DASHRepresentation* r) { return r->maxPlayoutRate > 1.0 || !r->codingDependency; }

// The media slot a set's representation fills: video first, then audio.
int32_t SlotOf(const DASHAdaptationSet* a) { return (a->contentFlags & 8) ? 0 : 1; }

void ResetTemplate(DASHProfile* work) {
    *work = DASHProfile();
    work->rate = 1.0f;
}

// Whether list and the profiles made for it reach the list's limit.
bool Full(const KernelArray<DASHProfile*>& list, const std::vector<DASHProfile*>& made) {
    return list.count + made.size() >= kArrayMaxElements;
}

// Each profile of made, in the order made, goes before the first one of equal or higher
// bandwidth in list; made is emptied. Inserted one by one that moves the list's tail each
// time, which for the tens of thousands of profiles of a few hundred representations a set
// takes minutes: one stable sort gives the same order (the later of equal bandwidths first,
// those already listed last). What a full list cannot take, the last made, is dropped.
void PlaceProfiles(KernelArray<DASHProfile*>& list, std::vector<DASHProfile*>* made) {
    if (made->empty()) return;
    const size_t room = kArrayMaxElements > list.count ? kArrayMaxElements - list.count : 0;
    for (size_t i = room; i < made->size(); ++i) delete (*made)[i];
    if (made->size() > room) made->resize(room);
    std::vector<DASHProfile*> all(made->rbegin(), made->rend());
    all.insert(all.end(), list.begin(), list.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const DASHProfile* a, const DASHProfile* b) { return a->bandwidth < b->bandwidth; });
    list.Clear();
    for (DASHProfile* p : all)
        if (!list.Append(p)) delete p;
    made->clear();
}

}  // namespace

void FillProfileInfo(DASHProfile* p) {
    // 1. A fresh id and empty sums (the constructor drew the id).
    p->audioOnly = 0;
    p->bandwidth = p->width = p->height = 0;
    p->codecs[0] = 0;
    // 2. The representations' sums.
    std::string codecs;
    // Summed wide and held at the field's largest: representations of 2 Gbit/s or more must
    // not come out as a profile cheaper than every other.
    int64_t bandwidth = 0;
    for (int32_t i = 0; i < p->representationCount && i < 3; ++i) {
        const DASHRepresentation* r = p->representations[i];
        if (!r) continue;
        bandwidth += r->bandwidth;
        p->bandwidth = static_cast<int32_t>(std::min<int64_t>(bandwidth, INT32_MAX));
        if (r->width) p->width = static_cast<int32_t>(r->width);
        if (r->height) p->height = static_cast<int32_t>(r->height);
        if (IsTrickRepresentation(r)) p->trickPlay = 1;
        if (codecs.size() < 1024) {
            codecs += ",";
            if (r->codecs.data) codecs.append(r->codecs.data, r->codecs.length);
        }
    }
    // 3. The joined codecs without the leading ",", cut to the field: its first codecs are
    // still the profile's.
    if (codecs.size() > 1) KernelStrCopy(p->codecs, sizeof p->codecs, codecs.c_str() + 1);
    // 4. One audio representation alone.
    p->audioOnly = p->representationCount == 1 && p->representations[0] && p->representations[0]->adaptationSet &&
                   p->representations[0]->adaptationSet->contentFlags == kAudioOnlyFlags;
}

void DASHPeriod::AddProfile(DASHProfile* work, bool trickPass, std::vector<DASHProfile*>* made) {
    if (work->representationCount == 0 || Full(trickPass ? trickProfiles : profiles, *made)) return;
    FillProfileInfo(work);
    if (bool(work->trickPlay) != trickPass) return;
    auto* p = new DASHProfile;
    const int32_t id = p->id;
    *p = *work;
    p->id = id;
    FillProfileInfo(p);
    made->push_back(p);
}

void DASHPeriod::EnumerateProfiles(int32_t level, int32_t n, DASHProfile* work, bool trickPass,
                                   std::vector<DASHProfile*>* made) {
    while (level < 3 && (!selected[level] || (selected[level]->contentFlags & kTextFlag))) ++level;
    if (level >= 3) {
        work->representationCount = n;
        AddProfile(work, trickPass, made);
        return;
    }
    for (DASHRepresentation* r : selected[level]->representations) {
        // Two sets of 10 000 representations make 10^8 combinations: past the list's limit
        // the walk would only make and drop them.
        if (Full(trickPass ? trickProfiles : profiles, *made)) return;
        if (IsTrickRepresentation(r) == trickPass && n < 3) {
            work->representations[n] = r;
            EnumerateProfiles(level + 1, n + 1, work, trickPass, made);
        } else {
            EnumerateProfiles(level + 1, n, work, trickPass, made);
        }
    }
}

void DASHPeriod::BuildProfiles() {
    DASHProfile work;
    std::vector<DASHProfile*> made;
    // 1. and 2. Combinations of the selected sets, normal then trick play.
    ResetTemplate(&work);
    EnumerateProfiles(0, 0, &work, false, &made);
    PlaceProfiles(profiles, &made);
    ResetTemplate(&work);
    EnumerateProfiles(0, 0, &work, true, &made);
    PlaceProfiles(trickProfiles, &made);
    // 3. Else each trick-play representation of a trick-mode set on its own.
    if (!trickProfiles.count) {
        for (DASHAdaptationSet* a : adaptationSets) {
            if (!a->trickMode) continue;
            for (DASHRepresentation* r : a->representations) {
                if (!IsTrickRepresentation(r)) continue;
                ResetTemplate(&work);
                work.representations[0] = r;
                work.representationCount = 1;
                AddProfile(&work, true, &made);
            }
        }
        PlaceProfiles(trickProfiles, &made);
    }
    // 4. Their descriptions.
    for (KernelArray<DASHProfile*>* list : {&profiles, &trickProfiles}) {
        for (const DASHProfile* p : *list)
            tracks.DescribeProfile(*p, p->codecs, p->trickPlay, BitrateProfile::LastIssuedId());
    }
    // 5.
    profilesStale = false;
}

void DASHPeriod::ClearProfiles() {
    for (uint32_t i = profiles.count; i-- > 0;) delete profiles[i];
    for (uint32_t i = trickProfiles.count; i-- > 0;) delete trickProfiles[i];
    profiles.Clear();
    trickProfiles.Clear();
    tracks.ClearProfiles();
    currentProfile = nullptr;
    lastNormalProfile = nullptr;
}

int32_t DASHPeriod::GetProfiles(ABRSelector*, BitrateProfile*** out) {
    if (profilesStale) {
        // The selection points into the lists being rebuilt.
        const bool wasTrick = currentProfile && currentProfile->trickPlay;
        ClearProfiles();
        BuildProfiles();
        KernelArray<DASHProfile*>& list = wasTrick && trickProfiles.count ? trickProfiles : profiles;
        if (list.count) SelectProfile(list[0], false, 0);
    }
    *out = profiles.count ? reinterpret_cast<BitrateProfile**>(profiles.data) : nullptr;
    return static_cast<int32_t>(profiles.count);
}

int32_t DASHPeriod::GetTrickPlayProfiles(ABRSelector* context, BitrateProfile*** out) {
    if (profilesStale) {
        BitrateProfile** ignored = nullptr;
        GetProfiles(context, &ignored);
    }
    *out = trickProfiles.count ? reinterpret_cast<BitrateProfile**>(trickProfiles.data) : nullptr;
    return static_cast<int32_t>(trickProfiles.count);
}

BitrateProfile* DASHPeriod::GetProfile(int32_t i) {
    return i >= 0 && uint32_t(i) < profiles.count ? profiles[uint32_t(i)] : nullptr;
}

BitrateProfile* DASHPeriod::GetTrickPlayProfile(int32_t i) {
    return i >= 0 && uint32_t(i) < trickProfiles.count ? trickProfiles[uint32_t(i)] : nullptr;
}

int32_t DASHPeriod::SwitchProfile(Mutex*, StreamerListener*, BitrateProfile* profile, bool immediate, int32_t index) {
    return SelectProfile(dynamic_cast<DASHProfile*>(profile), immediate, index);
}

int32_t DASHPeriod::SelectProfile(DASHProfile* profile, bool immediate, int64_t index) {
    // 1. and 2.
    if (!profile || !dashManifest) return kInvalidParameter;
    if (index == -1 && profile == currentProfile) return kSuccess;
    // 3. The normal profile to come back to after trick play.
    if (!profile->trickPlay)
        lastNormalProfile = nullptr;
    else if (currentProfile && !currentProfile->trickPlay)
        lastNormalProfile = currentProfile;
    // 4.
    currentProfile = profile;
    // 5. and 6. Each representation's set fills the slot of its medium; a
    // media slot the profile leaves empty is left without a representation.
    bool filled[2] = {};
    for (int32_t i = 0; i < profile->representationCount && i < 3; ++i) {
        DASHRepresentation* r = profile->representations[i];
        DASHAdaptationSet* a = r ? r->adaptationSet : nullptr;
        if (!a) continue;
        const int32_t slot = SlotOf(a);
        selected[slot] = a;
        filled[slot] = true;
        a->profileRepresentation = r;
        if (immediate) a->SetCurrentRepresentation(r);
    }
    for (int32_t slot = 0; slot < 2; ++slot) {
        if (filled[slot] || !selected[slot]) continue;
        selected[slot]->profileRepresentation = nullptr;
        if (immediate) selected[slot]->currentRepresentation = nullptr;
    }
    return kSuccess;
}

int32_t DASHPeriod::SelectTrack(ABRSelector*, int32_t type, int32_t index, const UTF8String& name, bool* changed) {
    if (changed) *changed = false;
    // 1. to 3. The track entry asked for.
    KernelArray<TrackEntry*>* list = nullptr;
    int32_t slot = 0;
    const TrackEntry* entry = nullptr;
    switch (type) {
        case 1:
        case 5:
        case 6:
            list = &tracks.audio;
            slot = 1;
            break;
        case 2:
            list = &tracks.video;
            slot = 0;
            break;
        case 3:
            list = &tracks.text;
            slot = 2;
            break;
        default:
            return kGenericError;
    }
    if (type == 5 || type == 6) {
        for (uint32_t i = 0; i < list->count && !entry; ++i) {
            const auto* a = static_cast<const DASHAdaptationSet*>((*list)[i]->owner);
            if (!a) continue;
            const UTF8String& value = type == 5 ? a->lang : a->name;
            if (UTF8String::Compare(value, name) == 0) entry = (*list)[i];
        }
        if (!entry) return kRangeError;
    } else {
        if (index < 0 || uint32_t(index) >= list->count) return kRangeError;
        entry = (*list)[uint32_t(index)];
    }
    auto* chosen = const_cast<DASHAdaptationSet*>(static_cast<const DASHAdaptationSet*>(entry->owner));
    // 4. The captions hear of a text choice.
    if (type == 3) {
        PeriodTimeline* t = dashManifest ? dashManifest->timeline : nullptr;
        ClosedCaptionsControl* cc = t ? t->GetClosedCaptions() : nullptr;
        if (cc && dashManifest->IsLoaded()) {
            if (entry->kind == 2) {
                cc->SetLanguage(entry->language);
                cc->Flush();
            }
            int32_t number = 0;
            for (uint32_t i = uint32_t(index); i-- > 0 && (*list)[i]->kind == entry->kind;) ++number;
            cc->SelectTrack(entry->kind, number);
        }
    }
    // 5. and 6.
    if (chosen == selected[slot] && type != 3) return kSuccess;
    if (chosen != selected[slot]) {
        selected[slot] = chosen;
        if (type != 3) {
            if (changed) *changed = true;
            profilesStale = true;
            return kSuccess;
        }
        if (chosen && chosen->representations.count) chosen->SetCurrentRepresentation(chosen->representations[0]);
    }
    const int64_t p = GetPosition(false);
    if (chosen && p != INT64_MAX) chosen->AlignToTime(p, localStart, LocalEnd());
    return kSuccess;
}
