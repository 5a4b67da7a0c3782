/*
 * Passes streamer events on to a list of listeners that it does not own. Add and Remove take lock_
 * alone, and each callback runs under the shared hold in Each, so a listener must not call Add or
 * Remove from inside a callback: it would wait for its own thread.
 */
#include "mediaengine/streaming/StreamerListenerFanout.h"

#include <algorithm>
#include <mutex>

bool StreamerListenerFanout::Add(StreamerListener* listener) {
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return false;
    listeners_.push_back(listener);
    return true;
}

// Waits for running notifications to end, so the listener gets no more calls from here once this
// has returned. A listener that was not registered changes nothing.
void StreamerListenerFanout::Remove(StreamerListener* listener) {
    std::unique_lock<std::shared_mutex> hold(lock_);
    for (size_t i = listeners_.size(); i-- > 0;) {
        if (listeners_[i] == listener) {
            listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(i));
            // Add refuses duplicates, so the first match is the one entry.
            return;
        }
    }
}

size_t StreamerListenerFanout::Count() {
    std::shared_lock<std::shared_mutex> hold(lock_);
    return listeners_.size();
}

void StreamerListenerFanout::OnTrackInfoChanged(int32_t what) {
    Each([&](StreamerListener* l) { l->OnTrackInfoChanged(what); });
}

void StreamerListenerFanout::OnNotification(int32_t status, const UTF8String& text, bool error) {
    Each([&](StreamerListener* l) { l->OnNotification(status, text, error); });
}

void StreamerListenerFanout::OnTimelineEvent(int32_t status, int64_t userValue, int32_t manifestId,
                                             int64_t durationNs) {
    Each([&](StreamerListener* l) { l->OnTimelineEvent(status, userValue, manifestId, durationNs); });
}

void StreamerListenerFanout::OnManifestLoaded(int32_t status, const UTF8String& text) {
    Each([&](StreamerListener* l) { l->OnManifestLoaded(status, text); });
}

void StreamerListenerFanout::OnProfileSwitched(BitrateProfile* profile) {
    Each([&](StreamerListener* l) { l->OnProfileSwitched(profile); });
}

void StreamerListenerFanout::OnDownloadInfo(const UTF8String& text) {
    Each([&](StreamerListener* l) { l->OnDownloadInfo(text); });
}
