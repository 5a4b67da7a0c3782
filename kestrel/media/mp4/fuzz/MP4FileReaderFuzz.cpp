// libFuzzer target for the progressive MP4 reader: the input is a whole file, read the way the
// playback path reads a download (first the bytes that have arrived, then all of them with the
// length known), its samples taken to the end, and every message built from it (onMetaData in
// both modes, onTextData for its text samples, onXMPData).
#include <cstddef>
#include <cstdint>

#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/mp4/XMPScanner.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"

namespace {

// A few bytes may describe millions of samples (one size for all, long runs of chunks), up to
// the reader's bound: past this many records the samples only take the same path again, and
// are left out so that no input outlasts the fuzzer's time limit on a loaded machine.
constexpr uint64_t kRecordsTaken = 1 << 18;
// Samples of a description the player does not play are dropped inside one NextSample call,
// where the cap on records cannot stop them: a file counting more samples than this is parsed
// and counted but not walked: in this build a sample takes near a microsecond, so that the
// sixteen million the reader allows outlast the time limit.
constexpr uint64_t kSamplesWalked = 1 << 20;

void ReadAll(MemoryDataStore& store, int64_t length, const uint8_t* data, size_t size) {
    MP4FileReader reader;
    if (!reader.Parse(&store, nullptr, length)) return;
    MP4SampleRecord r;
    uint64_t records = 0;
    // Far more records than the reader counted means a loop (a damaged file's count is only
    // near the records it yields).
    const uint64_t bound = 4 * reader.SampleCount() + 1000;
    while (reader.SampleCount() <= kSamplesWalked && records < kRecordsTaken && reader.NextSample(&r)) {
        if (++records > bound) __builtin_trap();
        if (r.kind == kMP4KindText && r.offset <= size && r.size <= size - r.offset) {
            MetadataMessageWriter w(&reader, records % 2 == 0);
            BuildOnTextData(w, r.track, data + r.offset, r.size);
        }
    }
    for (bool amf3 : {false, true}) {
        MetadataMessageWriter w(&reader, amf3);
        BuildOnMetaData(w);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryDataStore store;
    if (size && !store.Write(data, static_cast<uint32_t>(size / 2))) return 0;
    ReadAll(store, -1, data, size);
    if (size && !store.Write(data + size / 2, static_cast<uint32_t>(size - size / 2))) return 0;
    ReadAll(store, static_cast<int64_t>(size), data, size);
    XMPScanner scanner;
    if (scanner.Scan(&store, nullptr, static_cast<int64_t>(size))) BuildOnXMPData(scanner, true);
    return 0;
}
