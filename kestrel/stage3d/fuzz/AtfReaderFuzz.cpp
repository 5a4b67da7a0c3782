// Any bytes as a compressed-texture container in every transcode mode, with and without
// compressed alpha: the reader must end in an answer, never read past the file, write past
// its output or take memory the file only claims.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/atf/AtfReader.h"

using namespace kestrel_stage3d;

namespace {

struct Heap {
    Heap();
};

}  // namespace

#include "gc/GCHeap.h"

namespace {

Heap::Heap()
{
    corvex::GCHeapSettings s;
    s.initialSize = 32;
    s.heapLimit = ~uint64_t(0);
    s.heapSoftLimit = 0;
    s.outOfMemoryExitCode = 0;
    corvex::GCHeap::createInstance(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Heap heap;
    for (int alpha = 0; alpha < 2; ++alpha) {
        AtfReader* reader = new AtfReader(nullptr, data, int64_t(size), alpha != 0, 0);
        for (int32_t mode = 0; mode <= AtfReader::kModeDecodeEtc1; ++mode) {
            if (reader->Transcode(mode)) {
                for (int32_t face = 0; face < reader->FaceCount(); ++face)
                    for (int32_t level = 0; level < reader->levelCount; ++level) {
                        const uint8_t* p = reader->GetLevelData(level, face);
                        const uint64_t n = reader->LevelOutputSize(level);
                        if (!p || p < reader->output || p + n > reader->output + reader->outputSize)
                            __builtin_trap();
                        if (n) (void)*(volatile const uint8_t*)(p + n - 1);
                    }
            }
            reader->ReleaseOutput();
        }
        delete reader;
    }
    return 0;
}
