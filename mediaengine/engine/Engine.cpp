#include "mediaengine/engine/Engine.h"

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/ParameterSetParser.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

Engine* gEngine = nullptr;
int32_t gEngineUses = 0;

}  // namespace

IEngine* Engine::Get() {
    if (!GetKernel()) Kernel::Create(0, nullptr, nullptr);
    if (!gEngine) gEngine = new Engine;
    ++gEngineUses;
    return gEngine;
}

void Engine::ReleaseEngine() {
    if (!gEngine) return;
    if (--gEngineUses > 0) return;
    Engine* e = gEngine;
    gEngine = nullptr;
    gEngineUses = 0;
    delete e;
}

void Engine::Release() { ReleaseEngine(); }

Engine::Engine() : registry(new ComponentRegistry), bufferPool(new MediaBufferPool) {
    name.InitFromCString("");
}

Engine::~Engine() {
    delete avcParser;
    delete hevcParser;
    avcParser = hevcParser = nullptr;
    // Components still registered belong to whoever made them.
    delete registry;
    bufferPool->Close();
}

void Engine::AppendRecord(const ComponentRecord& record) {
    MutexLocker l(&registry->mutex);
    registry->records.Append(record);  // beyond the limit the component is simply not found
}

EngineComponent* Engine::CreateComponent(int32_t type) {
    ComponentMaker make = FindComponentMaker(type);
    if (!make) return nullptr;
    int32_t size = 0;
    EngineComponent* c = make(this, &size);
    if (!c) return nullptr;
    c->engine = this;
    c->type = type;
    AppendRecord({c, type, true, size});
    return c;
}

static bool RemoveFirstRecord(ComponentRegistry* registry, const EngineComponent* object) {
    MutexLocker l(&registry->mutex);
    for (uint32_t i = 0; i < registry->records.count; ++i) {
        if (registry->records.data[i].object == object) {
            registry->records.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void Engine::DestroyComponent(EngineComponent* object) {
    RemoveFirstRecord(registry, object);
    delete object;
}

bool Engine::UnregisterComponent(EngineComponent* object) { return RemoveFirstRecord(registry, object); }

bool Engine::RegisterExternalComponent(int32_t type, EngineComponent* object) {
    if (type != kLocalFileLoader && type != kFLVParser && type != kHTTPStreamer) return false;
    AppendRecord({object, type, type == kHTTPStreamer, 0});
    return true;
}

void Engine::RegisterComponent(int32_t type, EngineComponent* object) { AppendRecord({object, type, true, 0}); }

int32_t Engine::LookupComponentType(ComponentRegistry* reg, const void* address, bool& external) {
    MutexLocker l(&reg->mutex);
    auto a = reinterpret_cast<uintptr_t>(address);
    for (uint32_t i = 0; i < reg->records.count; ++i) {
        const ComponentRecord& r = reg->records.data[i];
        auto start = reinterpret_cast<uintptr_t>(r.object);
        if (start <= a && a <= start + static_cast<uint32_t>(r.size)) {
            external = !r.owned;
            return r.type;
        }
    }
    return kUnknownComponent;
}

bool Engine::IsAnyPresenterActive() {
    MutexLocker l(&registry->mutex);
    bool any = false;
    for (uint32_t i = 0; i < registry->records.count; ++i) {
        const ComponentRecord& r = registry->records.data[i];
        if (r.type != kPresenter || !r.object) continue;
        if (auto* p = dynamic_cast<PresenterActivity*>(r.object)) any |= p->IsActive();
    }
    return any;
}

bool Engine::SetPlatformContext(void* context) {
    platformContext = context;
    return true;
}
