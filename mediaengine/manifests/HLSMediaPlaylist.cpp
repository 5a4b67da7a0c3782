/*
 * Tears a playlist down through the same Empty() that returns a loaded one to its unloaded state:
 * segments and init sections are deleted, cue tags and keys only released, and position is kept.
 */
#include "mediaengine/manifests/HLSMediaPlaylist.h"

#include "mediaengine/manifests/Metadata.h"

HLSMediaPlaylist::HLSMediaPlaylist(bool r) : removable(r) {}

HLSMediaPlaylist::~HLSMediaPlaylist() { Empty(); }

void HLSMediaPlaylist::Empty() {
    for (HLSSegment* s : segments) delete s;
    segments.Clear();
    for (HLSMapInfo* m : initSections) delete m;
    initSections.Clear();
    for (HLSCueEntry& c : cues)
        if (c.tag) c.tag->Release();
    cues.Clear();
    tagLines.Clear();
    for (DecryptionInfo* k : keys) k->Release();
    keys.Clear();
    loaded = false;
    firstSequence = -1;
    timeBase = INT64_MAX;
    resourceRunStart = 0;
    totalDurationNs = 0;
}
