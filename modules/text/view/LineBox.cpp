#include "modules/text/view/LineBox.h"

#include "modules/text/layout/LineDrawing.h"

namespace textview {

RunLine::~RunLine() { fontengine::FreeDrawRecording(nullptr, recording); }

void RunLine::Reinitialise(fontengine::DrawRecording* drawing) {
    if (drawing == recording) return;
    fontengine::FreeDrawRecording(nullptr, recording);
    recording = drawing;
}

}  // namespace textview
