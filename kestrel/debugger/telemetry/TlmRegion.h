#pragma once
// The screen and bitmap rectangles the renderer and the bitmap code report: what was
// redrawn, for which display object, and which bitmap areas were made or changed.
#include <cstdint>

#include "kestrel/debugger/telemetry/TlmMessages.h"

// A redrawn rectangle in pixels, with the object's instance name and class name (either may
// be null) and whether the object changed since it was last reported.
class TlmRegion : public TlmRect {
public:
    TlmRegion(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, const char* name, const char* symbolName,
              bool modified)
        : TlmRect(xmin, xmax, ymin, ymax), name_(name), symbolName_(symbolName), modified_(modified) {}
    TlmTraits* GetTraits() override;
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    const char* name_;
    const char* symbolName_;
    bool modified_;
};

// An area of the bitmap with that id.
class TlmBitmapDataRegion : public TlmRect {
public:
    TlmBitmapDataRegion(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, uint32_t id)
        : TlmRect(xmin, xmax, ymin, ymax), id_(id) {}
    TlmTraits* GetTraits() override;
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    uint32_t id_;
};
