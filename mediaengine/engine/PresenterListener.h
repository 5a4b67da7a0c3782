#pragma once
// The presenter as its listeners see it: what it tells them while it presents (samples it
// passes on, among them caption units and WebVTT documents, the playback time, state changes,
// requests to clear), and the mapping of a media time into the time base of a discontinuity.
#include <cstdint>

class MediaSample;

// MapMediaTime's answer when no timing entry of the discontinuity holds the time.
constexpr int64_t kNoMediaTimeMapping = 0x7FFFFFFFFFFFFFFE;

class PresenterListener {
public:
    virtual ~PresenterListener() = default;
    virtual void OnClearRequest() {}
    // The listener takes no reference it does not take itself.
    virtual void OnSample(MediaSample*) {}
    virtual void OnTime(int64_t) {}
    virtual void OnStateChange(int32_t) {}
};

class PresenterLink {
public:
    virtual ~PresenterLink() = default;
    // A listener already added is not added twice.
    virtual void AddListener(PresenterListener* listener) = 0;
    virtual void RemoveListener(PresenterListener* listener) = 0;
    // The presenter's base time minus the start of the timing entry that holds time, when
    // that entry belongs to the discontinuity; kNoMediaTimeMapping otherwise.
    virtual int64_t MapMediaTime(int64_t time, int32_t discontinuity) = 0;
};
