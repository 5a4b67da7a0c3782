#pragma once
// Device-font glyphs of a text field, of static text or of a text-engine line as a page prints
// them: glyphs of the installed fonts, drawn by the host's device-text renderer into the print context's target,
// so the page keeps them as text. The glyphs are placed in twips of a space whose matrix maps
// them to the page's sub-pixels.
#include <cstdint>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/swf/SwfRecords.h"

struct PlacedGlyph;
namespace kshape {
struct DeviceTextRun;
}

class PrintedDeviceGlyphs : public PrintedText {
public:
    // `glyphs` and `runs` (kept by the caller) are drawn through `matrix` and `factor`
    // sub-pixels a unit of the page, their colours through `colours` as the screen shows them.
    PrintedDeviceGlyphs(const std::vector<PlacedGlyph>& glyphs, const std::vector<kshape::DeviceTextRun>& runs,
                        const SMATRIX& matrix, const ColorTransform& colours, int32_t factor)
        : glyphs_(glyphs), runs_(runs), matrix_(matrix), colours_(colours), factor_(factor)
    {
    }
    void RenderText(CGClipTarget* target) override;

private:
    const std::vector<PlacedGlyph>& glyphs_;
    const std::vector<kshape::DeviceTextRun>& runs_;
    SMATRIX matrix_;
    ColorTransform colours_;
    int32_t factor_;
};
