// libFuzzer target: any bytes as one ID3v2 tag. The reader must return one of
// its statuses and every entry must have a name that starts with the
// frame identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mediaengine/engine/ID3TagReader.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {
struct CheckingSink : MetadataSink {
    bool Add(const UTF8String& name, const UTF8String& value) override {
        if (name.length < 4 || !name.data || !value.data) abort();
        return true;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    CheckingSink sink;
    EngineStatus status = ReadID3Tag(&sink, data, static_cast<int32_t>(size));
    if (status != kSuccess && status != kId3ParseError && status != kIncompatibleVersion && status != kParseError)
        abort();
    return 0;
}
