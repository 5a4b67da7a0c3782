/*
 * Copies the scenes and labels read from a tag into two collector-owned arrays. Names are copied
 * as well, so the tag's text is needed only while the constructor runs.
 */
#include "kestrel/swf/SceneTable.h"

void SceneTable::Name::Set(corvex::GC* gc, const void* container, const char* text) {
    // The count includes the closing NUL; text must not be null.
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(gc->alloc(n, 0));
    std::memcpy(copy, text, n);
    // The store goes through the barrier with the array as container, because the pointer lies
    // inside that array's block.
    corvex::GC::writeBarrier(gc, container, &text_, copy);
}

SceneTable::SceneTable(corvex::GC* gc, const ReadEntry* sceneEntries, uint32_t sceneCount,
                       const ReadEntry* labelEntries, uint32_t labelCount, int32_t frameCount)
    : corvex::GCRoot(gc, corvex::GCRoot::ExactTag{}) {
    // Each array is reachable from the root before the next allocation.
    scenes.array_ = GCElementArray<Scene>::Create(gc, sceneCount);
    GCElementArray<Scene>& s = *scenes.array_;
    for (uint32_t i = 0; i < sceneCount; ++i) {
        s[i].frameOffset = sceneEntries[i].frame;
        s[i].name.Set(gc, &s, sceneEntries[i].name);
        // Frame numbers are int32 and every difference of two fits (see the reader).
        const int32_t end = i + 1 < sceneCount ? sceneEntries[i + 1].frame : frameCount;
        // Scenes starting at 0 and 10 in a 25-frame timeline last 10 and 15 frames.
        s[i].frameCount = end - sceneEntries[i].frame;
    }
    labels.array_ = GCElementArray<Label>::Create(gc, labelCount);
    GCElementArray<Label>& l = *labels.array_;
    for (uint32_t i = 0; i < labelCount; ++i) {
        l[i].frame = labelEntries[i].frame;
        l[i].name.Set(gc, &l, labelEntries[i].name);
    }
}

bool SceneTable::gcTrace(corvex::GC* gc, size_t) {
    gc->markItem(scenes.array_);
    gc->markItem(labels.array_);
    return false;
}
