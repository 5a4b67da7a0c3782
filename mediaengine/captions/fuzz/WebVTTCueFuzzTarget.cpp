// libFuzzer target for the WebVTT document and cue text readers: any bytes as a
// document; every cue's text is read into a tree too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mediaengine/captions/WebVTTCues.h"

namespace {

size_t CountNodes(const WebVTTNode& n) {
    size_t count = 1;
    for (const auto& c : n.children) {
        if (c->parent != &n) abort();
        count += CountNodes(*c);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    auto list = ParseWebVTTDocument(std::string(reinterpret_cast<const char*>(data), size));
    size_t nodes = 0;
    for (const auto& cue : list->cues) {
        if (cue->owner != list.get() || cue->position > 100 || cue->size > 100) abort();
        nodes += CountNodes(*ParseCueText(cue->text));
    }
    if (nodes > 4 * size + 1) abort();
    return 0;
}
