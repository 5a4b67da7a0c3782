#pragma once
// What a transport stream's parser asks of the period's manifest: the audio
// track the user chose, and where to tell the audio tracks a program carries.
#include <atomic>

#include "mediaengine/parsers/ParserComponent.h"

class ManifestBase;

class ManifestTrackListener : public ITrackListener {
public:
    // The manifest of the pass about to run; the streamer's thread sets it
    // before the parsers read (null: nothing preferred, tracks not kept).
    void SetManifest(ManifestBase* m) { manifest = m; }
    ManifestBase* Manifest() const { return manifest; }

    const char* GetPreferredTrackName() override;
    const char* GetPreferredLanguage() override;
    // The pid of the embedded track chosen by number; -1 when none was.
    int32_t GetPreferredPid() override;
    void OnAudioTrack(int32_t pid, const char* language, int32_t nameLength, const char* name) override;

private:
    std::atomic<ManifestBase*> manifest{nullptr};
};
