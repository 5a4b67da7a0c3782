#pragma once
// What the timeline and the manifests report to the streamer's listeners.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"

class BitrateProfile;

class StreamerListener {
public:
    virtual ~StreamerListener() = default;
    // What changed: 1 the periods after a live refresh, 2 a caption channel,
    // 5 the master playlist.
    virtual void OnTrackInfoChanged(int32_t what) = 0;
    // A status with its "key::=value" text; error set when playback is hurt.
    virtual void OnNotification(int32_t status, const UTF8String& text, bool error) = 0;
    // A manifest asked for by LoadManifest was fetched (status 0) or failed.
    virtual void OnTimelineEvent(int32_t status, int64_t userValue, int32_t manifestId, int64_t durationNs) = 0;
    // The main manifest was loaded (status 0) or failed, with its "url::=" text.
    virtual void OnManifestLoaded(int32_t status, const UTF8String& text) {
        (void)status;
        (void)text;
    }
    // The bit-rate profile in use changed.
    virtual void OnProfileSwitched(BitrateProfile* profile) { (void)profile; }
    // A segment was downloaded: its URL and statistics as "key::=value" pairs.
    virtual void OnDownloadInfo(const UTF8String& text) { (void)text; }
};

// The bit-rate selector as the timeline sees it: the context handed to the
// manifests and periods, reset after failures.

class ABRSelector {
public:
    virtual ~ABRSelector() = default;
    virtual void Reset() = 0;
    // The profile to start with, an index into profiles.
    virtual int32_t ChooseInitialProfile(BitrateProfile** profiles, int32_t count, bool trickPlay) = 0;
    // The profile list was reordered: choices by index are void.
    virtual void ResetSelection() = 0;
};
