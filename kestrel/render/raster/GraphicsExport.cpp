/*
 * Turns a shape's edge list back into drawing commands, one path per fill. Init sets the matrix
 * and output, Collect copies the edges into nodes indexed by their end points and queues the fills
 * in use, and Run takes the fills in sequence order and chains their edges end to end. A node's
 * fill pointers double as its to-do list: each walk clears the side it has drawn. Run empties the
 * nodes, so another export needs another Collect.
 */
#include "kestrel/render/raster/GraphicsExport.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {

// The standard heap functions keep the greatest element on top, so comparing the other way round
// makes the lowest sequence come out first.
bool Later(const RFillStyle* a, const RFillStyle* b)
{
    return a->sequence > b->sequence;
}

} // namespace

// Drops what an earlier Collect left behind but does not clear the output, so new paths are
// appended to it.
void GraphicsExport::Init(const SMATRIX& matrix, GraphicsExportOutput* output)
{
    matrix_ = matrix;
    out_ = output;
    nodes_.clear();
    heap_.clear();
    byPoint_.clear();
}

void GraphicsExport::Collect(const REdge* edges, RFillStyle* fills)
{
    std::unordered_set<const RFillStyle*> used;
    // Edge lists are built by prepending: walk them last first to follow the drawing.
    std::vector<const REdge*> drawn;
    for (const REdge* e = edges; e; e = e->next)
        drawn.push_back(e);
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const REdge* e = *it;
        if (!e->fillA && !e->fillB)
            continue;
        Node n{e->x0, e->y0, e->cx, e->cy, e->x1, e->y1, e->fillA, e->fillB, e->isLine, e->rule, e->lineStyle};
        if (e->direction < 0) {
            // Turning the edge back round turns its sides too, where sides mean anything.
            std::swap(n.x0, n.x1);
            std::swap(n.y0, n.y1);
            if (n.rule == REdge::kRuleTwoFills)
                std::swap(n.fillA, n.fillB);
        }
        used.insert(n.fillA);
        used.insert(n.fillB);
        // Nodes are referred to by index because the vector may move them as it grows.
        int32_t at = int32_t(nodes_.size());
        nodes_.push_back(n);
        byPoint_[Key(n.x0, n.y0)].push_back(at);
        // An edge that ends where it starts is listed once, not twice under the same point.
        if (n.x0 != n.x1 || n.y0 != n.y1)
            byPoint_[Key(n.x1, n.y1)].push_back(at);
    }
    for (RFillStyle* f = fills; f; f = f->next)
        if (used.count(f)) {
            heap_.push_back(f);
            std::push_heap(heap_.begin(), heap_.end(), Later);
        }
}

// Clears one side per call, so an edge between two fills is still there for the other one, and an
// edge with the same fill on both sides can be walked twice.
void GraphicsExport::Take(Node& n, RFillStyle* fill)
{
    if (n.fillA == fill)
        n.fillA = nullptr;
    else
        n.fillB = nullptr;
}

// Edges already drawn for this fill no longer carry it, so they drop out of the search without
// leaving the index.
int32_t GraphicsExport::NextFrom(RFillStyle* fill, int32_t x, int32_t y)
{
    auto it = byPoint_.find(Key(x, y));
    if (it == byPoint_.end())
        return -1;
    int32_t reversed = -1;
    for (int32_t i : it->second) {
        Node& n = nodes_[size_t(i)];
        if (n.fillA != fill && n.fillB != fill)
            continue;
        bool forward = n.x0 == x && n.y0 == y;
        // An edge that already starts here wins over one that must be turned round, which keeps
        // the drawn direction where possible. Among equals the earliest drawn is taken.
        if (forward)
            return i;
        if (reversed < 0)
            reversed = i;
    }
    if (reversed >= 0) {
        Node& n = nodes_[size_t(reversed)];
        // Turning a node needs no update of the index, which lists it under both ends.
        std::swap(n.x0, n.x1);
        std::swap(n.y0, n.y1);
    }
    return reversed;
}

bool GraphicsExport::Run()
{
    if (!out_)
        return false;
    auto& pts = out_->points;
    if (pts.capacity() < 16)
        pts.reserve(16);
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), Later);
        RFillStyle* fill = heap_.back();
        heap_.pop_back();
        bool headed = false;
        for (Node& first : nodes_) {
            if (first.fillA != fill && first.fillB != fill)
                continue;
            if (first.fillA != fill) {
                // The fill lies on the edge's right: walk it the other way.
                std::swap(first.x0, first.x1);
                std::swap(first.y0, first.y1);
                std::swap(first.fillA, first.fillB);
            }
            // The header is written once per fill, so separate contours become further moveTo
            // chains in the same path. A lone triangle gives four commands and six points, two of
            // them the header.
            if (!headed) {
                out_->fills.push_back(fill);
                out_->matrices.push_back(matrix_);
                pts.push_back({GraphicsExportOutput::kSegmentMark, GraphicsExportOutput::kSegmentMark});
                pts.push_back({first.rule == REdge::kRuleNonZero ? 2 : 1, first.width});
                headed = true;
            }
            out_->commands.push_back(kPathMoveTo);
            pts.push_back({first.x0, first.y0});
            Node* n = &first;
            for (;;) {
                if (n->isLine) {
                    out_->commands.push_back(kPathLineTo);
                } else {
                    out_->commands.push_back(kPathCurveTo);
                    pts.push_back({n->cx, n->cy});
                }
                pts.push_back({n->x1, n->y1});
                // Must precede the search, or the edge just drawn could be found again from its
                // own end. As each step uses up one side of a node, the chain is bound to end.
                Take(*n, fill);
                int32_t next = NextFrom(fill, n->x1, n->y1);
                // Nothing more touches this point: the contour has closed or was open, and no
                // closing line is added.
                if (next < 0)
                    break;
                n = &nodes_[size_t(next)];
            }
        }
    }
    nodes_.clear();
    byPoint_.clear();
    return true;
}
