/*
 * Packs line-break results into 64-bit pairs and manages the drawing recording that a RunLine
 * owns.
 */
#include "modules/text/view/LineBox.h"

#include "modules/text/layout/LineDrawing.h"

namespace textview {

namespace {

// Going through uint32_t stops a negative low half from filling the high half with ones.
uint64_t Pair(int32_t low, int32_t high) { return uint64_t(uint32_t(low)) | uint64_t(uint32_t(high)) << 32; }

}  // namespace

void LineBox::SetBreak(int32_t start, int32_t end, int32_t width, int32_t fittedEnd, int32_t naturalWidth,
                       int32_t tabs) {
    breakRecord[0] = Pair(start, end);
    breakRecord[1] = Pair(width, fittedEnd);
    breakRecord[2] = Pair(naturalWidth, tabs);
}

RunLine::~RunLine() { fontengine::FreeDrawRecording(nullptr, recording); }

void RunLine::Reinitialise(fontengine::DrawRecording* drawing) {
    // Without this test, passing the current recording again would free it and keep the dangling
    // pointer.
    if (drawing == recording) return;
    fontengine::FreeDrawRecording(nullptr, recording);
    recording = drawing;
}

}  // namespace textview
