#pragma once
// Reads a shape's edges back as drawing commands: one path per fill, in the fills' order,
// each a header and then moveTo/lineTo/curveTo chains that follow the edges end to end.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/PathData.h"
#include "kestrel/render/raster/RasterContext.h"

// What an export produces. Each path adds one fill and one matrix, and to `points` a header
// pair (kSegmentMark, kSegmentMark), then (fill rule, line width), then the points of its
// commands (one for a move or a line, two for a curve).
struct GraphicsExportOutput {
    static constexpr int32_t kSegmentMark = 0x7FFFFFF;
    struct Point {
        int32_t x, y;
        bool operator==(const Point&) const = default;
    };
    std::vector<RFillStyle*> fills;
    std::vector<SMATRIX> matrices;
    std::vector<int32_t> commands;
    std::vector<Point> points;
};

class GraphicsExport {
public:
    // `matrix` is recorded with every path; `output` receives the paths.
    void Init(const SMATRIX& matrix, GraphicsExportOutput* output);
    // Copies the edges (which the caller keeps; the list holds the last drawn first, as the
    // edge builders make it) and gathers the fills they paint with from `fills` (linked
    // through `next`). Edges are put back the way they were drawn, so a
    // non-zero path reads back with its windings.
    void Collect(const REdge* edges, RFillStyle* fills);
    bool Run();

private:
    struct Node {
        int32_t x0, y0, cx, cy, x1, y1;
        RFillStyle* fillA;
        RFillStyle* fillB;
        uint8_t isLine, rule;
        int32_t width;
    };
    static uint64_t Key(int32_t x, int32_t y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); }
    // An edge that carries `fill` and touches (x, y), turned to start there; -1 when none.
    int32_t NextFrom(RFillStyle* fill, int32_t x, int32_t y);
    void Take(Node& n, RFillStyle* fill);

    SMATRIX matrix_{};
    GraphicsExportOutput* out_ = nullptr;
    std::vector<Node> nodes_;
    std::vector<RFillStyle*> heap_;
    std::unordered_map<uint64_t, std::vector<int32_t>> byPoint_; // both ends of every edge
};
