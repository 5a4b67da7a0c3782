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

class Telemetry {
public:
    virtual ~Telemetry() {}
    // Microseconds since the session started; only asked while enabled.
    virtual uint64_t sessionTime() = 0;
    // Records a span from start to now; only called while enabled.
    virtual void WriteSpan(const char* name, uint64_t start, uint64_t reserved1, uint64_t reserved2) = 0;
    virtual void WriteValue(const char* name, const char* text) = 0;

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
// session is enabled, and the span is written only when it is.
class TelemetrySpan {
public:
    TelemetrySpan(Telemetry* session, const char* name) : session_(session), name_(name) {
        if (!session_) return;
        ++session_->nestingDepth;
        if (session_->enabled) start_ = session_->sessionTime();
    }
    ~TelemetrySpan() {
        if (!session_) return;
        if (session_->nestingDepth > 0) --session_->nestingDepth;
        if (session_->enabled) session_->WriteSpan(name_, start_, 0, 0);
    }
    TelemetrySpan(const TelemetrySpan&) = delete;
    TelemetrySpan& operator=(const TelemetrySpan&) = delete;

private:
    Telemetry* session_;
    const char* name_;
    uint64_t start_ = 0;
};

}  // namespace corvex
