#pragma once
// What the support settings reader hands the verifier of "ss.sgn", an outside component that
// speaks a plain binary interface: reference-counted objects whose first word points to a table
// of operations (counts start at 1). A factory hands out allocators (and itself) by id; the
// host services read files of a base folder, tell the time in UTC and give the addresses of the
// settings the verifier may set.
#include <cstddef>
#include <cstdint>

struct SupportSettings;

namespace signedsettings {

// Results of the creators and of QueryInterface.
constexpr int32_t kOk = 0;
constexpr int32_t kNoMemory = -1;
constexpr int32_t kAllocatorFailed = -2;
constexpr int32_t kUnknownInterface = -101;

// QueryInterface's ids.
constexpr int32_t kZeroingAllocatorId = 1000001;
constexpr int32_t kAllocatorId = 1000002;
constexpr int32_t kFactoryId = 1000003;

}  // namespace signedsettings

struct HostAllocator;
struct HostAllocatorOps {
    int32_t (*AddRef)(HostAllocator* self);
    int32_t (*Release)(HostAllocator* self);
    void* unused;
    void* (*Alloc)(HostAllocator* self, size_t size);
    void (*Free)(HostAllocator* self, void* block);
};
struct HostAllocator {
    const HostAllocatorOps* ops;
    int32_t count;
    bool zeroFilled;
};

struct HostFactory;
struct HostFactoryOps {
    int32_t (*AddRef)(HostFactory* self);
    int32_t (*Release)(HostFactory* self);
    // A new (or, for the factory's own id, the same) object, add-referenced for the caller.
    int32_t (*QueryInterface)(HostFactory* self, int32_t id, void** out);
};
struct HostFactory {
    const HostFactoryOps* ops;
    int32_t count;
};

struct HostServices;
struct HostServicesOps {
    int32_t (*AddRef)(HostServices* self);
    int32_t (*Release)(HostServices* self);
    void* unused;
    // The whole file at base folder / name, in a block for FreeBuffer; -1 and null without a
    // base folder or when it cannot be read.
    int32_t (*ReadFile)(HostServices* self, const char* name, uint8_t** bytes, uint32_t* length);
    void (*FreeBuffer)(HostServices* self, uint8_t* bytes);
    // The first `count` of year, month from 1, day, hours, minutes, seconds and milliseconds of
    // the time in UTC (signature dates are UTC whatever the machine's zone).
    int32_t (*GetTime)(HostServices* self, int16_t* fields, int32_t count);
    // The address of a setting by index: 0 internal test mode, 2 TraceOutputFileEnable, 3 its
    // lock, 5 the trace name's lock (bool); 1 the capture folder, 4 the support trace file, 6
    // the status text (std::string). Null for any other index.
    int32_t (*GetValue)(HostServices* self, int32_t index, void** out);
    // Kept as given, not copied: it must outlive the services' use.
    void (*SetBaseFolder)(HostServices* self, const char* path);
};
struct HostServices {
    const HostServicesOps* ops;
    int32_t count;
    HostAllocator* allocator;
    SupportSettings* globals;
    const char* baseFolder;
};

int32_t CreateHostFactory(HostFactory** out);
int32_t CreateAllocator(HostAllocator** out);
// Takes a reference to the allocator, through which it is itself allocated and freed.
int32_t CreateHostServices(HostAllocator* allocator, SupportSettings* globals, HostServices** out);
