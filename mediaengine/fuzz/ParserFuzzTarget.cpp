// libFuzzer target for one container parser (KESTREL_FUZZ_PARSER, a component
// type): the first byte chooses the size of the pieces the stream arrives in (0:
// all at once), the rest is the stream. Whatever the bytes, the parser must end
// without a crash or a hang, and every sample it delivers must hold the bytes it
// claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/tests/ParseDriver.h"

namespace {

class CheckingSink : public ISampleSink {
public:
    int32_t OnSample(MediaSample* sample, int32_t) override {
        if (!sample || sample->size < 0 || (sample->size > 0 && !sample->data)) abort();
        uint32_t sum = 0;
        for (int32_t i = 0; i < sample->size; ++i) sum += sample->data[i];  // the sanitizer checks every byte
        checksum += sum;
        sample->Release();
        ++samples;
        return 0;
    }
    void SetSource(IMediaSource*) override {}
    void OnError(int32_t) override { ++errors; }
    void OnEndOfStream(int32_t) override { ++ends; }

    size_t samples = 0;
    int errors = 0;
    int ends = 0;
    uint32_t checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    static IEngine* engine = Engine::Get();
    const int32_t chunk = data[0] ? data[0] * 16 : INT32_MAX;
    std::vector<uint8_t> stream(data + 1, data + size);
    CheckingSink sink;
    ParseWatch watch;
    watch.finished = [&] { return sink.ends != 0 || sink.errors != 0; };
    watch.received = [&] { return sink.samples; };
    if (!ParseInMemory(engine, KESTREL_FUZZ_PARSER, stream, &sink, watch, chunk)) abort();
    return 0;
}
