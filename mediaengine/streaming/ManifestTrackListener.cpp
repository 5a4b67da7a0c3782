/*
 * Forwards a parser's track questions and reports to whichever manifest is currently set.
 */
#include "mediaengine/streaming/ManifestTrackListener.h"

#include "mediaengine/streaming/ManifestBase.h"

const char* ManifestTrackListener::GetPreferredTrackName() {
    // One atomic load into a local, so the null test and the call use the same pointer even if
    // SetManifest runs between them.
    ManifestBase* m = manifest;
    return m ? m->GetSelectedAudioName() : nullptr;
}

const char* ManifestTrackListener::GetPreferredLanguage() {
    ManifestBase* m = manifest;
    return m ? m->GetSelectedAudioKey() : nullptr;
}

int32_t ManifestTrackListener::GetPreferredPid() {
    ManifestBase* m = manifest;
    if (!m) return -1;
    const int32_t n = m->GetSelectedAudioNumber();
    // Number 0 gives -1, as does one at or past the count.
    return n > 0 && uint32_t(n) < m->embeddedTracks.count ? m->embeddedTracks[uint32_t(n)].pid : -1;
}

void ManifestTrackListener::OnAudioTrack(int32_t pid, const char* language, int32_t nameLength, const char* name) {
    if (ManifestBase* m = manifest) m->AddEmbeddedTrack(pid, language, nameLength, name);
}
