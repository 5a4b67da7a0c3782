#include "kestrel/render/DrawingReadBack.h"

#include <unordered_map>

#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"

namespace kshape {

namespace {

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
    size_t first = out->paths.fills.size();
    GraphicsExport ex;
    ex.Init(matrix, &out->paths);
    ex.Collect(data->edges, data->fills);
    ex.Run();
    std::unordered_map<const RFillStyle*, const RenderRequest::FillSource*> byFill;
    for (const RenderRequest::FillSource& s : sources)
        byFill[s.fill] = &s;
    for (size_t i = first; i < out->paths.fills.size(); ++i) {
        const RFillStyle* f = out->paths.fills[i];
        auto it = byFill.find(f);
        const RenderRequest::FillSource* s = it == byFill.end() ? nullptr : it->second;
        out->styles.push_back({&list, s ? s->command : nullptr, s ? s->argb : 0, f->type});
    }
    out->data.push_back(std::move(data));
}

} // namespace

void DrawCommandList::Flatten(SObject* node, FlattenedDrawing* out, const SMATRIX& matrix, bool recurse)
{
    if (!node)
        return;
    if (const DrawCommandList* list = node->DrawCommands(); list && list->count > 0)
        FlattenOne(*list, out, matrix);
    if (!recurse)
        return;
    for (SObject* child = node->firstChild; child; child = child->nextSibling) {
        SMATRIX own = child->matrix, parent = matrix, m{};
        SMATRIX::Concat(own, parent, m);
        Flatten(child, out, m, true);
    }
}

} // namespace kshape
