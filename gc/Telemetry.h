// The telemetry session as the memory manager and the virtual machine see it: a pointer
// that may be null, an enabled flag, a nesting depth, and span and value recording.
#pragma once

#include <cstdint>

namespace corvex {

// Where a drawn object lies, in whole pixels of the target it was drawn into; all zeros for an
// object measured empty.
struct TelemetryPixelRect {
    int32_t xmin = 0;
    int32_t xmax = 0;
    int32_t ymin = 0;
    int32_t ymax = 0;
    bool operator==(const TelemetryPixelRect&) const = default;
};

// A drawn object as a region record tells of it, filled by the renderer.
struct TelemetryRegionObject {
    // The object, an identity to report, never followed.
    const void* node = nullptr;
    // The divisor of the raster the object is drawn with: sub-pixels (twips) per pixel.
    int32_t twipsPerPixel = 20;
    const char* name = nullptr;   // its instance name; null when it has none
    const char* symbolName = "";  // its script class name; "" when it has none
    // Its flags word, where the region mark tells that it changed; and the same mark on the
    // record kept for it, or null.
    uint32_t* flags = nullptr;
    uint32_t* recordFlags = nullptr;
};

// Bounds in the sub-pixels of the target drawn into; xmin at kEmpty marks an empty rectangle.
struct TelemetryTwipsRect {
    static constexpr int32_t kEmpty = 0x7FFFFFF;
    int32_t xmin = kEmpty, xmax = kEmpty, ymin = kEmpty, ymax = kEmpty;
};

// The region records of render passes, for a session whose receiver asked for display
// objects: which screen rectangles were redrawn, for which object, and where the drawing into
// cached surfaces lies on the screen.
class TelemetryRegions {
public:
    // The mark of an object changed since the last pass that reported it.
    static constexpr uint32_t kRegionModified = 1u << 23;
    // Whether region records are written now; the calls below are made only then.
    virtual bool RegionsActive() const = 0;
    // Microseconds since the session started, which region spans start from.
    virtual uint64_t RegionTime() = 0;
    // A screen update or a bitmap draw begins or ends; the end clears the mark of every
    // object reported as modified in the pass.
    virtual void BeginRegionPass() = 0;
    virtual void EndRegionPass() = 0;
    // Drawing goes into a cached surface whose origin is (x, y) sub-pixels in the one below.
    virtual void PushRegionOffset(int32_t x, int32_t y) = 0;
    virtual void PopRegionOffset() = 0;
    // The span from start of drawing the object within bounds, as a region record.
    virtual void WriteRegion(const char* name, const TelemetryRegionObject& object, const TelemetryTwipsRect& bounds,
                             uint64_t start) = 0;
    // The span from start of repainting a dirty rectangle of the screen (pixels).
    virtual void WriteScreenRegion(const char* name, const TelemetryPixelRect& pixels, uint64_t start) = 0;

protected:
    ~TelemetryRegions() = default;
};

class Telemetry {
public:
    virtual ~Telemetry() {}
    // Microseconds since the session started; only asked while enabled.
    virtual uint64_t sessionTime() = 0;
    // Records a span from start to now; only called while enabled.
    virtual void WriteSpan(const char* name, uint64_t start, uint64_t reserved1, uint64_t reserved2) = 0;
    virtual void WriteValue(const char* name, const char* text) = 0;
    // A span with a text as its value; a session that keeps no span values records a plain span.
    virtual void WriteSpanText(const char* name, uint64_t start, const char* /*text*/) { WriteSpan(name, start, 0, 0); }

    // A span of the render walk for one display object, from `start` (read from this session)
    // to now, with the object and its bounds: written only while the session is enabled and
    // asked for render-object spans. The object is an identity to report, never followed.
    void WriteObjectSpan(const char* name, const void* node, const TelemetryPixelRect& bounds, uint64_t start) {
        if (enabled && renderObjectSpans) RecordObjectSpan(name, node, bounds, start);
    }

    uint8_t enabled = 0;
    // The per-object spans of the render walk are many and small, so they are asked for
    // separately and are written only while the session is also enabled.
    uint8_t renderObjectSpans = 0;
    // Object tracking: the dirty-region pass marks each display object it visits with whether
    // it changed in this frame, for the session to read off the objects it tracks. Asked for on
    // its own; the marks are kept whether or not the session is enabled.
    uint8_t objectTracking = 0;
    int32_t nestingDepth = 0;

protected:
    // Records an object span; a session that keeps plain spans only records it as one.
    virtual void RecordObjectSpan(const char* name, const void* node, const TelemetryPixelRect& bounds,
                                  uint64_t start) {
        (void)node;
        (void)bounds;
        WriteSpan(name, start, 0, 0);
    }
};

// Opens a span on a session that may be null; the depth is kept whether or not the
// session is enabled, and the span is written only when it was enabled at entry and still is at
// exit, with `text` (which outlives the span) as its value when one is given.
class TelemetrySpan {
public:
    TelemetrySpan(Telemetry* session, const char* name, const char* text = nullptr)
        : session_(session), name_(name), text_(text) {
        if (!session_) return;
        ++session_->nestingDepth;
        started_ = session_->enabled != 0;
        if (started_) start_ = session_->sessionTime();
    }
    ~TelemetrySpan() {
        if (!session_) return;
        if (session_->nestingDepth > 0) --session_->nestingDepth;
        // A span entered before the session opened has no start on its clock.
        if (!started_ || !session_->enabled) return;
        if (text_)
            session_->WriteSpanText(name_, start_, text_);
        else
            session_->WriteSpan(name_, start_, flag_, 0);
    }
    // A span written forced: a session that leaves out short spans still sees it.
    struct Forced {};
    TelemetrySpan(Telemetry* session, const char* name, Forced) : TelemetrySpan(session, name) { flag_ = 1; }
    TelemetrySpan(const TelemetrySpan&) = delete;
    TelemetrySpan& operator=(const TelemetrySpan&) = delete;

private:
    Telemetry* session_;
    const char* name_;
    const char* text_;
    uint64_t start_ = 0;
    uint32_t flag_ = 0;
    bool started_ = false;
};

}  // namespace corvex
