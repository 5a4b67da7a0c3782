#include "kestrel/net/storage/SignedSettingsHost.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/net/storage/SupportSettings.h"

namespace {

using namespace signedsettings;

// ---- allocators

int32_t AllocatorAddRef(HostAllocator* self) { return ++self->count; }

int32_t AllocatorRelease(HostAllocator* self) {
    const int32_t left = --self->count;
    if (left == 0) std::free(self);
    return left;
}

void* AllocatorAlloc(HostAllocator* self, size_t size) {
    return self->zeroFilled ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
}

void AllocatorFree(HostAllocator*, void* block) { std::free(block); }

const HostAllocatorOps kAllocatorOps = {AllocatorAddRef, AllocatorRelease, nullptr, AllocatorAlloc, AllocatorFree};

int32_t MakeAllocator(bool zeroFilled, HostAllocator** out) {
    *out = nullptr;
    auto* a = static_cast<HostAllocator*>(std::malloc(sizeof(HostAllocator)));
    if (!a) return kNoMemory;
    *a = HostAllocator{&kAllocatorOps, 1, zeroFilled};
    *out = a;
    return kOk;
}

// ---- the factory

int32_t FactoryAddRef(HostFactory* self) { return ++self->count; }

int32_t FactoryQueryInterface(HostFactory* self, int32_t id, void** out) {
    *out = nullptr;
    switch (id) {
        case kZeroingAllocatorId:
        case kAllocatorId: {
            HostAllocator* a = nullptr;
            const int32_t result = MakeAllocator(id == kZeroingAllocatorId, &a);
            *out = a;
            return result;
        }
        case kFactoryId:
            FactoryAddRef(self);
            *out = self;
            return kOk;
        default:
            return kUnknownInterface;
    }
}

int32_t FactoryRelease(HostFactory* self) {
    const int32_t left = --self->count;
    if (left != 0) return left;
    // The factory goes through an allocator of its own kind.
    void* allocator = nullptr;
    if (FactoryQueryInterface(self, kAllocatorId, &allocator) == kOk) {
        auto* a = static_cast<HostAllocator*>(allocator);
        a->ops->Free(a, self);
        a->ops->Release(a);
    } else {
        std::free(self);
    }
    return 0;
}

const HostFactoryOps kFactoryOps = {FactoryAddRef, FactoryRelease, FactoryQueryInterface};

// ---- the host services

int32_t ServicesAddRef(HostServices* self) { return ++self->count; }

int32_t ServicesRelease(HostServices* self) {
    const int32_t left = --self->count;
    if (left != 0) return left;
    HostAllocator* a = self->allocator;
    a->ops->Free(a, self);
    a->ops->Release(a);
    return 0;
}

int32_t ServicesReadFile(HostServices* self, const char* name, uint8_t** bytes, uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    if (!self->baseFolder || !name) return kNoMemory;
    std::string path = self->baseFolder;
    AppendPathComponent(&path, name);
    std::vector<uint8_t> whole;
    if (!ReadEntireFile(path, &whole) || whole.size() > UINT32_MAX) return kNoMemory;
    auto* block = static_cast<uint8_t*>(self->allocator->ops->Alloc(self->allocator, whole.size()));
    if (!block) return kNoMemory;
    if (!whole.empty()) std::memcpy(block, whole.data(), whole.size());
    *bytes = block;
    *length = uint32_t(whole.size());
    return kOk;
}

void ServicesFreeBuffer(HostServices* self, uint8_t* bytes) {
    if (bytes) self->allocator->ops->Free(self->allocator, bytes);
}

int32_t ServicesGetTime(HostServices*, int16_t* fields, int32_t count) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const int32_t values[] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                              utc.tm_min,         utc.tm_sec,     int32_t(ms)};
    for (int32_t i = 0; fields && i < count && i < int32_t(std::size(values)); ++i) fields[i] = int16_t(values[i]);
    return kOk;
}

int32_t ServicesGetValue(HostServices* self, int32_t index, void** out) {
    SupportSettings* s = self->globals;
    *out = nullptr;
    if (!s) return kOk;
    switch (index) {
        case 0: *out = &s->internalTestMode; break;
        case 1: *out = &s->captureFolder; break;
        case 2: *out = &s->traceEnable; break;
        case 3: *out = &s->traceEnableLock; break;
        case 4: *out = &s->traceFile; break;
        case 5: *out = &s->traceNameLock; break;
        case 6: *out = &s->statusText; break;
        default: break;
    }
    return kOk;
}

void ServicesSetBaseFolder(HostServices* self, const char* path) { self->baseFolder = path; }

const HostServicesOps kServicesOps = {ServicesAddRef,    ServicesRelease, nullptr,
                                      ServicesReadFile,  ServicesFreeBuffer, ServicesGetTime,
                                      ServicesGetValue,  ServicesSetBaseFolder};

}  // namespace

int32_t CreateHostFactory(HostFactory** out) {
    *out = nullptr;
    HostAllocator* a = nullptr;
    if (MakeAllocator(false, &a) != kOk) return kNoMemory;
    auto* f = static_cast<HostFactory*>(a->ops->Alloc(a, sizeof(HostFactory)));
    a->ops->Release(a);
    if (!f) return kNoMemory;
    *f = HostFactory{&kFactoryOps, 1};
    *out = f;
    return kOk;
}

int32_t CreateAllocator(HostAllocator** out) { return MakeAllocator(false, out); }

int32_t CreateHostServices(HostAllocator* allocator, SupportSettings* globals, HostServices** out) {
    *out = nullptr;
    if (!allocator) return kAllocatorFailed;
    auto* s = static_cast<HostServices*>(allocator->ops->Alloc(allocator, sizeof(HostServices)));
    if (!s) return kAllocatorFailed;
    allocator->ops->AddRef(allocator);
    *s = HostServices{&kServicesOps, 1, allocator, globals, nullptr};
    *out = s;
    return kOk;
}
