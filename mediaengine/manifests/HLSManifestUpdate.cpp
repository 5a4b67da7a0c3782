// Adopting a reloaded master playlist: the variants that stay keep what they
// loaded, vanished ones go, new ones join, backups are rebuilt.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/HLSManifest.h"

namespace {

bool Same(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

bool SameRendition(const HLSRenditionInfo& a, const HLSRenditionInfo& b) {
    return Same(a.language, b.language) && Same(a.type, b.type) && Same(a.groupId, b.groupId);
}

}  // namespace

int32_t HLSManifest::UpdateMaster(ManifestBase* reloaded, ABRSelector* selector, bool align, Mutex* lock,
                                  StreamerListener* listener, int32_t currentPeriod) {
    auto* m = dynamic_cast<HLSManifest*>(reloaded);
    if (!m || !current) return kCannotHandleMainManifestUpdate;
    m->OrderVariants(selector);
    if (m->renditions.count != renditions.count) return kCannotHandleMainManifestUpdate;
    for (const HLSRenditionInfo& r : renditions) {
        int matches = 0;
        for (const HLSRenditionInfo& n : m->renditions) matches += SameRendition(r, n);
        if (matches != 1) return kCannotHandleMainManifestUpdate;
    }
    // The selector's profiles are the variants: their flags say which stay.
    // The reloaded variants by bandwidth, in their order: a master playlist of thousands
    // must not be searched once for each of ours.
    std::unordered_map<int32_t, std::vector<uint32_t>> reloadedOf;
    for (uint32_t j = 0; j < m->variants.count; ++j) reloadedOf[m->variants[j]->bandwidth].push_back(j);
    int matched = 0;
    for (HLSMediaPlaylist* v : variants) {
        v->disabled = reloadedOf.count(v->bandwidth) ? 0 : 1;
        if (!v->disabled) ++matched;
    }
    if (matched && !align && current->disabled) return kManifestUpdateToBeHandled;
    const bool currentVanished = current->disabled;
    current->disabled = 0;
    for (uint32_t i = variants.count; i-- > 0;) {
        HLSMediaPlaylist* v = variants[i];
        if (!v->disabled) continue;
        variants.RemoveAt(i);
        Forget(v);
        delete v;
    }
    // Each variant that stays takes the URL of the first reloaded one of its bandwidth
    // not yet taken; what is left joins.
    std::unordered_map<int32_t, size_t> taken;
    for (HLSMediaPlaylist* v : variants) {
        const auto found = reloadedOf.find(v->bandwidth);
        if (found == reloadedOf.end()) continue;
        size_t& next = taken[v->bandwidth];
        if (next == found->second.size()) continue;
        HLSMediaPlaylist*& n = m->variants[found->second[next++]];
        v->url = n->url;
        delete n;
        n = nullptr;
    }
    uint32_t left = 0;
    for (HLSMediaPlaylist* n : m->variants)
        if (n) m->variants[left++] = n;
    if (left < m->variants.count) m->variants.RemoveRange(left, m->variants.count - 1);
    for (uint32_t j = m->variants.count; j-- > 0;) {
        if (variants.Append(m->variants[j])) {
            m->variants.RemoveAt(j);
        }
    }
    variantsUnsorted = iFramesUnsorted = true;
    OrderVariants(selector);
    if (currentVanished) {
        HLSMediaPlaylist* old = current;
        HLSMediaPlaylist* next = nullptr;
        for (HLSMediaPlaylist* v : variants)
            if (v != old && !next) next = v;
        PeriodBase* p = timeline ? timeline->PeriodAt(static_cast<uint32_t>(currentPeriod)) : nullptr;
        if (!next || !p || p->manifest != this) return kCannotHandleMainManifestUpdate;
        if (SwitchToPlaylist(lock, listener, p, next, true, 0) != kSuccess) return kCannotHandleMainManifestUpdate;
        for (uint32_t i = 0; i < variants.count; ++i) {
            if (variants[i] != old) continue;
            variants.RemoveAt(i);
            break;
        }
        if (previous == old) previous = nullptr;
        delete old;
        variantsUnsorted = true;
        OrderVariants(selector);
    }
    for (uint32_t i = 0; i < variants.count; ++i)
        if (variants[i]->bandwidth == current->bandwidth) {
            current->index = static_cast<int32_t>(i);
            break;
        }
    for (HLSRenditionInfo& r : renditions)
        for (const HLSRenditionInfo& n : m->renditions)
            if (SameRendition(r, n)) r.uri = n.uri;
    // A backup stream that plays (after a failover) keeps its segments and its place:
    // emptied or cut it would leave nothing to play and nothing to reload.
    for (KernelArray<HLSMediaPlaylist*>* list : {&iFramePlaylists, &alternates})
        for (HLSMediaPlaylist* p : *list)
            if (p != current && !(pendingSides && p == previous)) p->Empty();
    while (alternates.count < m->alternates.count) {
        auto* p = new HLSMediaPlaylist(false);
        if (!alternates.Append(p)) {
            delete p;
            break;
        }
    }
    for (uint32_t i = alternates.count; i-- > m->alternates.count;) {
        HLSMediaPlaylist* p = alternates[i];
        if (p == current) continue;
        alternates.RemoveAt(i);
        Forget(p);
        delete p;
    }
    for (uint32_t i = 0; i < variants.count; ++i) {
        HLSMediaPlaylist* v = variants[i];
        v->alternateIndices.Clear();
        for (uint32_t w = 0; w < m->alternates.count && w < alternates.count; ++w) {
            const HLSMediaPlaylist* n = m->alternates[w];
            if (!Same(n->programId, v->programId) || n->bandwidth != v->bandwidth) continue;
            HLSMediaPlaylist* a = alternates[w];
            a->url = n->url;
            a->index = static_cast<int32_t>(i);
            a->audioGroup = n->audioGroup;
            a->videoGroup = n->videoGroup;
            v->alternateIndices.Append(static_cast<int32_t>(w));
            v->currentAlternate = -1;
        }
    }
    return kSuccess;
}
