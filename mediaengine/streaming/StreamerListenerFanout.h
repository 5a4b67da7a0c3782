#pragma once
// Hands every notification to each registered listener, in registration
// order, under a reader-writer lock: notifications share it, registration
// takes it alone.
#include <shared_mutex>
#include <vector>

#include "mediaengine/streaming/StreamerListener.h"

class StreamerListenerFanout : public StreamerListener {
public:
    // False when the listener was already registered.
    bool Add(StreamerListener* listener);
    void Remove(StreamerListener* listener);
    size_t Count();

    void OnTrackInfoChanged(int32_t what) override;
    void OnNotification(int32_t status, const UTF8String& text, bool error) override;
    void OnTimelineEvent(int32_t status, int64_t userValue, int32_t manifestId, int64_t durationNs) override;
    void OnManifestLoaded(int32_t status, const UTF8String& text) override;
    void OnProfileSwitched(BitrateProfile* profile) override;
    void OnDownloadInfo(const UTF8String& text) override;

private:
    template <typename F>
    void Each(F&& f) {
        std::shared_lock<std::shared_mutex> hold(lock_);
        for (StreamerListener* l : listeners_) f(l);
    }

    std::shared_mutex lock_;
    std::vector<StreamerListener*> listeners_;
};
