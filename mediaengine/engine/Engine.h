#pragma once
#include <atomic>
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/VideoDecoderHooks.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"

class IDecoder;
class MediaBufferPool;
class MediaSample;
class ParameterSetParser;

struct EngineSettings {
    uint8_t holdOption = 1;
    int32_t value1 = 1;
    int32_t value2 = 30000;
    bool forceOMXAL = false;
    int32_t value3 = 5;
    bool streamerFlag1 = true;
    bool streamerFlag2 = false;
};

struct ComponentRecord {
    EngineComponent* object;
    int32_t type;
    bool owned;
    int32_t size;
};

struct ComponentRegistry {
    ComponentRegistry() { records.relocatable = true; mutex.Init(); }
    ~ComponentRegistry() { mutex.Destroy(); }
    Array<ComponentRecord> records;
    Mutex mutex;
};

// A video format remembered for decoder failures.
struct FormatLimit {
    int32_t width;
    int32_t height;
    // profile_idc and level_idc as their unsigned bytes: High 4:4:4 (244) is the most
    // demanding profile, not one below Baseline.
    uint8_t profile;
    uint8_t level;
    int32_t codec;  // 7 H.264, 8 HEVC, 0 none
};

// 0 unrelated, 1 a at least as demanding as b, 2 at most as demanding, 3 equal.
int32_t CompareFormats(const FormatLimit& a, const FormatLimit& b);

class IEngine {
public:
    virtual ~IEngine() = default;
    virtual void Release() = 0;
    virtual EngineComponent* CreateComponent(int32_t type) = 0;
    virtual void DestroyComponent(EngineComponent* object) = 0;
    virtual bool IsAnyPresenterActive() = 0;
    virtual MediaBufferPool* GetBufferPool() = 0;
    virtual bool SetPlatformContext(void* context) = 0;
    virtual void* GetPlatformContext() = 0;
    virtual void SetName(const UTF8String& name) = 0;
    virtual UTF8String GetName() = 0;
    virtual EngineSettings* GetSettings() = 0;
    virtual void SetSettings(const EngineSettings& settings) = 0;
    virtual bool RegisterExternalComponent(int32_t type, EngineComponent* object) = 0;
    virtual bool UnregisterComponent(EngineComponent* object) = 0;
    virtual void NoteDecoderFailure(int32_t width, int32_t height, uint8_t profile, uint8_t level, int32_t codec) = 0;
    // Keeps the hooks a video decoder offers (each one it answers); without a decoder, those of
    // the first video decoder component the engine can make, made for the purpose only.
    virtual void LoadDecoderHooks(VideoDecoderHooks* decoder) = 0;
    virtual bool CheckDecoderSupport(MediaSample* configuration) = 0;
    virtual bool ProbeDecoder(bool enhanced) = 0;
    virtual uintptr_t InvokeDecoderHook(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) = 0;
    virtual void RegisterComponent(int32_t type, EngineComponent* object) = 0;
};

// What a presenter answers to IsAnyPresenterActive.
// Destroys a decoder: through the engine when it is one of its components, else as an object of
// its maker's (an output's own decoder).
void DestroyEngineDecoder(IEngine* engine, IDecoder* decoder);

class PresenterActivity {
public:
    virtual ~PresenterActivity() = default;
    virtual bool IsActive() = 0;
};

// The process-wide media engine.
class Engine : public IEngine {
public:
    // The singleton with one more use; creates the kernel first when needed.
    static IEngine* Get();
    static void ReleaseEngine();

    void Release() override;
    EngineComponent* CreateComponent(int32_t type) override;
    void DestroyComponent(EngineComponent* object) override;
    bool IsAnyPresenterActive() override;
    MediaBufferPool* GetBufferPool() override { return bufferPool; }
    bool SetPlatformContext(void* context) override;
    void* GetPlatformContext() override { return platformContext; }
    void SetName(const UTF8String& n) override { name = n; }
    UTF8String GetName() override { return name; }
    EngineSettings* GetSettings() override { return &settings; }
    void SetSettings(const EngineSettings& s) override { settings = s; }
    bool RegisterExternalComponent(int32_t type, EngineComponent* object) override;
    bool UnregisterComponent(EngineComponent* object) override;
    void NoteDecoderFailure(int32_t width, int32_t height, uint8_t profile, uint8_t level, int32_t codec) override;
    void LoadDecoderHooks(VideoDecoderHooks* decoder) override;
    bool CheckDecoderSupport(MediaSample* configuration) override;
    bool ProbeDecoder(bool enhanced) override;
    uintptr_t InvokeDecoderHook(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override;
    void RegisterComponent(int32_t type, EngineComponent* object) override;

    static int32_t LookupComponentType(ComponentRegistry* registry, const void* address, bool& external);

    ComponentRegistry* registry;
    MediaBufferPool* bufferPool;
    void* platformContext = nullptr;
    UTF8String name;
    EngineSettings settings;
    // Set by a presenter's thread when it takes a pipeline, read by the streamers' threads.
    std::atomic<AcceptanceHook> acceptHook{nullptr};
    std::atomic<DecoderHook> decoderHook{nullptr};
    Array<FormatLimit> failureList;
    ParameterSetParser* avcParser = nullptr;
    ParameterSetParser* hevcParser = nullptr;
    bool lastAnswer = false;
    FormatLimit lastFailure{2147483647, 2147483647, 127, 127, 0};
    int64_t lastFailureTimeMs = 0;

private:
    Engine();
    ~Engine() override;
    void AppendRecord(const ComponentRecord& record);
};

// Makers of the components this build knows, by type number; a type without
// a maker yields null from CreateComponent. size receives the object's size.
using ComponentMaker = EngineComponent* (*)(IEngine* engine, int32_t* size);
ComponentMaker FindComponentMaker(int32_t type);
// Components of the areas above the engine (the captions) make themselves
// known once; a type the engine makes itself is not replaced.
void RegisterComponentMaker(int32_t type, ComponentMaker make);
