// libFuzzer target for the HLS playlist parser: any bytes as a master playlist
// (the first byte's low bit) or a media playlist. The sink keeps what a manifest
// keeps, so that every record the parser hands over is used and freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/tests/PlaylistCollector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    static const HLSTagSubscriptions subscriptions{{"#EXT-X-CUE-OUT", "#EXT-X-DATERANGE"}, {"#EXT-X-DATERANGE"}};
    PlaylistCollector sink;
    HLSPlaylistParser parser(nullptr, &sink, reinterpret_cast<const char*>(data + 1), static_cast<int64_t>(size - 1),
                             &subscriptions, (data[0] & 2) != 0);
    const int32_t result = parser.Parse(sink.url, (data[0] & 1) != 0, data[0] & 4 ? 2 : 0);
    if (result != 0 && result != 12) abort();
    // Every URL the records give is well formed.
    for (const HLSSegment* s : sink.segments) {
        int64_t offset = 0, length = 0;
        if (!s->GetURL().data || !s->GetInitSection(&offset, &length).data) abort();
    }
    return 0;
}
