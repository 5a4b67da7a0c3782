#pragma once
// What the manifests ask of the closed-captions component: its caption tracks,
// the language and track of the captions shown, and a flush of what it holds.
#include <cstdint>

struct TrackDescriptionSet;

class ClosedCaptionsControl {
public:
    virtual ~ClosedCaptionsControl() = default;
    virtual bool IsEnabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // Adds the ten caption entries: "CC1" to "CC4" (kind 0), "CS1" to "CS6" (kind 1).
    virtual void GetTracks(TrackDescriptionSet* tracks) = 0;
    virtual void SetLanguage(const char* language) = 0;
    virtual void Flush() = 0;
    // kind 0 a CEA-608 channel, 1 a CEA-708 service, 2 a subtitle rendition;
    // number counts within the kind.
    virtual void SelectTrack(int32_t kind, int32_t number) = 0;
};
