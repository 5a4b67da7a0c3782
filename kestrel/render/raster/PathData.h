#pragma once
// The argument record of the drawing API's whole-path and triangle-mesh
// calls: commands (or indices), coordinates (or vertices) and texture
// coordinates in three growable arrays, with the bounds of a stored path.
#include <cstdint>

#include "core/SRECT.h"

namespace corvex {
class GC;
}

enum PathCommand : int32_t {
    kPathNoOp = 0,
    kPathMoveTo = 1,
    kPathLineTo = 2,
    kPathCurveTo = 3,
    kPathWideMoveTo = 4,
    kPathWideLineTo = 5,
    kPathCubicCurveTo = 6,
};

// Coordinates each command takes (points, two values each).
int32_t PathCommandPoints(int32_t command);

template <typename T>
struct PathArray {
    T* data = nullptr;
    int32_t count = 0;
    uint32_t capacity = 0;
    // The collector the buffer's bytes are booked with as dependent memory, so that scripts
    // drawing large paths pace collection; none books nothing.
    corvex::GC* gc = nullptr;

    // Room for n elements; n < 4 asks for 4, a short buffer grows to n + n/4 (the new
    // buffer is booked before the old one is withdrawn).
    bool Reserve(uint32_t n);
    // n more elements at the end; their range is [*first, *end).
    T* Append(int32_t n, int32_t* first, int32_t* end);
    // Frees the buffer and withdraws its booking.
    void Free();
};

struct PathRange {
    int32_t firstCommand = 0, endCommand = 0;
    int32_t firstValue = 0, endValue = 0;
};

struct PenPosition {
    float x = 0, y = 0;
};

class PathData {
public:
    static const uint32_t kInitialRequest = 128;

    // The arrays' memory is booked with `collector` (the owner node's) when one is given.
    explicit PathData(corvex::GC* collector = nullptr);
    ~PathData();
    PathData(const PathData&) = delete;
    PathData& operator=(const PathData&) = delete;

    void Clear();
    // A new record holding copies of the elements, booked with `collector`.
    PathData* Copy(corvex::GC* collector) const;
    int32_t* AppendCommands(int32_t n, int32_t* first, int32_t* end) { return commands.Append(n, first, end); }
    float* AppendValues(int32_t n, int32_t* first, int32_t* end) { return values.Append(n, first, end); }
    float* AppendFloats(int32_t n, int32_t* first, int32_t* end) { return floats.Append(n, first, end); }

    // Bounds of the stored path's segments (fill) and of its stroke of
    // width lineWidth with the 8.8 miter limit; returns the final pen.
    PenPosition PathBounds(const PathRange& r, int32_t lineWidth, int32_t miterLimit, int32_t movieVersion,
                           SRECT* fill, SRECT* stroke, PenPosition pen) const;
    static void MeshBounds(const float* vertices, int32_t first, int32_t end, int32_t lineWidth, int32_t miterLimit,
                           SRECT* fill, SRECT* stroke);

    PathArray<int32_t> commands;  // commands, or a mesh's indices
    PathArray<float> values;      // x, y pairs
    PathArray<float> floats;      // texture coordinates
};

// The outset of a stroke beyond its path.
int32_t StrokeOutset(int32_t lineWidth, int32_t miterLimit);
// Adds a point or a rectangle to a bounds rectangle (empty grows to it).
void AddToBounds(SRECT* r, int32_t x, int32_t y);
