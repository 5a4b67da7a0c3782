/*
 * Owns one platform random source from construction to destruction and passes requests for bytes
 * to it, counting only kOk as success. Objects on the heap take zeroed memory from FixedMalloc and
 * must be given back there.
 */
#include "kestrel/net/rtmfp/RandomSourceAdapter.h"

#include "core/PlatformRandomSource.h"
#include "gc/FixedMalloc.h"

RandomSourceAdapter::RandomSourceAdapter() : source_(PlatformRandomSource::Make()) {}

RandomSourceAdapter::~RandomSourceAdapter() { delete source_; }

void* RandomSourceAdapter::operator new(size_t size) { return corvex::FixedMalloc::allocData(size, corvex::FixedMalloc::kZero); }

void RandomSourceAdapter::operator delete(void* p) { corvex::FixedMalloc::freeData(p); }

bool RandomSourceAdapter::Fill(void* buffer, size_t count)
{
    // No platform source (none installed) is a failure like any other.
    return source_ && source_->ReadBytes(buffer, count) == PlatformRandomSource::kOk;
}
