/*
 * Rebuilds each visible node's draw commands as edges and exports them as paths, one style entry
 * per path. Flatten walks the node tree with an explicit stack and hands each non-empty command
 * list to FlattenOne, which appends to the shared output. The output also takes the built data,
 * because its paths point at fills inside it.
 */
#include "kestrel/render/DrawingReadBack.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"

namespace kshape {

namespace {

// Paths, styles and data gain nothing when the build does not succeed.
void FlattenOne(const DrawCommandList& list, FlattenedDrawing* out, const SMATRIX& matrix)
{
    auto data = std::make_unique<RenderData>();
    std::vector<RenderRequest::FillSource> sources;
    RenderRequest r;
    r.drawing = &list;
    r.matrix = matrix;
    r.subPixelFactor = 1;
    r.measureOnly = true;
    r.readBack = true;
    r.fillSources = &sources;
    RenderDataBuilder builder(&out->pool);
    if (builder.Build(*data, r) != BuildResult::kBuilt)
        return;
    // Earlier nodes' paths stay untouched: with 3 present and 2 added, only indices 3 and 4 get
    // styles, keeping both arrays parallel.
    size_t first = out->paths.fills.size();
    GraphicsExport ex;
    ex.Init(matrix, &out->paths);
    ex.Collect(data->edges, data->fills);
    ex.Run();
    std::unordered_map<const RFillStyle*, const RenderRequest::FillSource*> byFill;
    // Pointers into sources hold because the vector no longer grows once Build has returned.
    for (const RenderRequest::FillSource& s : sources)
        byFill[s.fill] = &s;
    for (size_t i = first; i < out->paths.fills.size(); ++i) {
        const RFillStyle* f = out->paths.fills[i];
        auto it = byFill.find(f);
        const RenderRequest::FillSource* s = it == byFill.end() ? nullptr : it->second;
        out->styles.push_back({&list, s ? s->command : nullptr, s ? s->argb : 0, f->type});
    }
    // Moving the pointer leaves the RenderData at its address, so the exported fill pointers stay
    // good.
    out->data.push_back(std::move(data));
}

} // namespace

void DrawCommandList::Flatten(SObject* node, FlattenedDrawing* out, const SMATRIX& matrix, bool recurse,
                              const ReadFilter& mayRead)
{
    // Depth first in display order, with a stack of our own: scripts can nest nodes deeper
    // than the thread's stack would allow recursion to go.
    std::vector<std::pair<SObject*, SMATRIX>> pending;
    if (node)
        pending.push_back({node, matrix});
    while (!pending.empty()) {
        auto [n, m] = pending.back();
        pending.pop_back();
        // The children are not pushed either, so a hidden node hides its whole subtree.
        if (!(n->flags & SObject::kVisible))
            continue;
        if (const DrawCommandList* list = n->DrawCommands(); list && list->count > 0)
            FlattenOne(*list, out, m);
        if (!recurse)
            break;
        size_t firstChild = pending.size();
        for (SObject* child = n->firstChild; child; child = child->nextSibling) {
            // A refused child takes its descendants with it; the starting node itself is not put
            // to the filter.
            if (mayRead && !mayRead(n, child))
                continue;
            SMATRIX own = child->matrix, parent = m, mapped{};
            SMATRIX::Concat(own, parent, mapped);
            pending.push_back({child, mapped});
        }
        // The stack pops from the back, so only the new children are reversed: A, B, C must come
        // off in that order.
        std::reverse(pending.begin() + std::ptrdiff_t(firstChild), pending.end());
    }
}

} // namespace kshape
