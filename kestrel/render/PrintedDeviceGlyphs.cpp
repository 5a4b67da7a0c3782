/*
 * Gathers placed glyphs and ready-made runs into one list, colours transformed on the way, then
 * draws it between the renderer's BeginDraw and EndDraw.
 */
#include "kestrel/render/PrintedDeviceGlyphs.h"

#include "kestrel/platform/host/DeviceTextRenderer.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/render/DeviceFace.h"

void PrintedDeviceGlyphs::RenderText(CGClipTarget* target)
{
    DeviceTextRenderer renderer;
    if (!renderer.BeginDraw(target))
        return;
    std::vector<kshape::DeviceTextRun> runs;
    const DeviceFace* face = nullptr;
    DeviceFace::HostFileInfo file;
    bool found = false;
    for (const PlacedGlyph& g : glyphs_) {
        if (!g.device)
            continue;
        // The host file is looked up only when the face differs from the last device glyph's:
        // faces A, A, B take two lookups, and a failed one skips that face's glyphs until the face
        // changes.
        if (g.device != face) {
            face = g.device;
            found = face->HostFile(&file);
        }
        if (!found)
            continue;
        PlacedGlyph shown = g;
        shown.color = kshape::ApplyToArgb(colours_, g.color);
        kshape::AddToDeviceRuns(&runs, shown, file);
    }
    for (const kshape::DeviceTextRun& run : runs_) {
        // `runs_` refers to the caller's list, so the colour transform is applied to the copy.
        runs.push_back(run);
        runs.back().argb = kshape::ApplyToArgb(colours_, run.argb);
    }
    kshape::ForEachHostRun(runs, matrix_, factor_, [&](const HostGlyphRun& run) { renderer.DrawGlyphs(run); });
    renderer.EndDraw();
}
