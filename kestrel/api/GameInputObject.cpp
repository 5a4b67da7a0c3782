#include "kestrel/api/GameInputObject.h"

#include <algorithm>
#include <string>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/platform/host/GameInputDevices.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

String* Text(MethodEnv* env, const std::string& s) { return env->core()->newStringUTF8(s.c_str(), int32_t(s.size())); }

[[noreturn]] void ThrowOutOfSequence(MethodEnv* env)
{
    env->core()->throwErrorV(CallerTop(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kCallOutOfSequence,
                             nullptr, nullptr, nullptr);
}

// The device's object, or IOError 2037 when it is gone or not enabled.
HostGameInputDevice* EnabledDevice(MethodEnv* env, GameInputDeviceObject* self)
{
    if (!self->device || !self->device->enabled)
        ThrowOutOfSequence(env);
    return self->device;
}

// Samples at the device's interval, for as long as it caches.
class SampleTick final : public IntervalTimer {
public:
    SampleTick(IntervalMgr& mgr, PlayerAvmCore* core, HostGameInputDevice* device, double interval)
        : IntervalTimer(true, mgr.Clock(), core->rootMovie(), interval, mgr.Limit60()), device_(device),
          life_(core->lifeToken())
    {
    }
    // The devices go with the machine.
    void Prepare() override
    {
        if (life_.expired())
            removed = true;
    }
    void Fire() override
    {
        if (!life_.expired() && device_->enabled)
            device_->RecordSample();
    }

private:
    HostGameInputDevice* device_;
    std::weak_ptr<void> life_;
};

} // namespace

GameInputHub::GameInputHub(PlayerAvmCore* core, std::unique_ptr<HostGameInputManager> manager)
    : core_(core), manager_(std::move(manager))
{
}

// Goes with the machine, after its objects: nothing of theirs is touched.
GameInputHub::~GameInputHub() = default;

std::shared_ptr<GameInputHub> GameInputHub::Of(PlayerAvmCore* core)
{
    if (core->gameInputHub)
        return core->gameInputHub;
    DisplayNodeHost* host = core->nodeHost();
    // A worker's machine has no controllers of its own.
    std::unique_ptr<GameInputSource> source = host && !core->workerMachine ? host->OpenGameInput() : nullptr;
    auto hub = std::make_shared<GameInputHub>(core, std::make_unique<HostGameInputManager>(std::move(source)));
    // The host's frame updates it once its timelines entered the frame.
    core->gameInputHub = hub;
    return hub;
}

bool GameInputHub::Supported() const { return !core_->workerMachine && manager_->Supported(); }

int32_t GameInputHub::DeviceCount() const
{
    return listeners_.empty() ? 0 : int32_t(manager_->devices.size());
}

int32_t GameInputHub::AnnouncedCount() const { return int32_t(manager_->devices.size()); }

GameInputDeviceObject* GameInputHub::DeviceAt(int32_t index)
{
    HostGameInputDevice* device = manager_->devices[size_t(index)].get();
    auto it = deviceObjects_.find(device);
    if (it != deviceObjects_.end())
        return it->second;
    // A pad plugged in before the movie made its first GameInput object was announced with
    // no object to take it; once a GameInput object lives, the device gets one on first use,
    // or it would stay out of the movie's reach for good.
    if (listeners_.empty() || !device->attached)
        return nullptr;
    Bind(device);
    return deviceObjects_[device];
}

GameInputControlObject* GameInputHub::ControlObject(HostGameInputControl* control)
{
    GameInputControlObject*& slot = controlObjects_[control];
    if (!slot) {
        ClassClosure* cls = core_->findClassByName("kestrel.ui.GameInputControl");
        slot = static_cast<GameInputControlObject*>(cls->ivtable()->createInstance(cls));
        slot->control = control;
        auto owner = deviceObjects_.find(control->device);
        slot->deviceObject = owner == deviceObjects_.end() ? nullptr : owner->second;
        core_->keepRunning(slot, true);
    }
    return slot;
}

void GameInputHub::Forget(GameInputObject* o) { std::erase(listeners_, o); }

void GameInputHub::Bind(HostGameInputDevice* device)
{
    ClassClosure* cls = core_->findClassByName("kestrel.ui.GameInputDevice");
    auto* o = static_cast<GameInputDeviceObject*>(cls->ivtable()->createInstance(cls));
    o->device = device;
    o->hub = this;
    core_->keepRunning(o, true);
    deviceObjects_[device] = o;
}

void GameInputHub::Unbind(HostGameInputDevice* device)
{
    StopSampleTimer(device);
    for (auto& c : device->controls) {
        auto it = controlObjects_.find(c.get());
        if (it == controlObjects_.end())
            continue;
        it->second->control = nullptr;
        it->second->deviceObject = nullptr;
        core_->keepRunning(it->second, false);
        controlObjects_.erase(it);
    }
    auto it = deviceObjects_.find(device);
    if (it != deviceObjects_.end()) {
        it->second->device = nullptr;
        it->second->hub = nullptr;
        core_->keepRunning(it->second, false);
        deviceObjects_.erase(it);
    }
}

void GameInputHub::Dispatch(const char* type, GameInputDeviceObject* device)
{
    // A listener may make or drop GameInput objects: the list as it was is told.
    const std::vector<GameInputObject*> told = listeners_;
    for (GameInputObject* o : told)
        if (std::find(listeners_.begin(), listeners_.end(), o) != listeners_.end())
            o->DispatchGameInputEvent(type, false, false, device);
}

void GameInputHub::Update()
{
    DisplayNodeHost* host = core_->nodeHost();
    if (!host)
        return;
    host->Enter([&] {
        core_->callIntoScript([&] {
            manager_->Collect();
            for (HostGameInputDevice* d : manager_->TakeArrivals()) {
                if (listeners_.empty())
                    continue;
                Bind(d);
                Dispatch("deviceAdded", deviceObjects_[d]);
            }
            for (std::unique_ptr<HostGameInputDevice>& d : manager_->TakeRemovals()) {
                auto it = deviceObjects_.find(d.get());
                GameInputDeviceObject* o = it == deviceObjects_.end() ? nullptr : it->second;
                Unbind(d.get());
                if (!listeners_.empty())
                    Dispatch("deviceRemoved", o);
            }
            // A listener may take a device away: the list is walked by index.
            for (size_t i = 0; i < manager_->devices.size(); ++i) {
                HostGameInputDevice* d = manager_->devices[i].get();
                if (!d->enabled)
                    continue;
                for (HostGameInputControl* c : d->Publish()) {
                    auto it = controlObjects_.find(c);
                    if (it != controlObjects_.end())
                        it->second->DispatchSimpleEvent("change");
                }
            }
        });
    });
}

void GameInputHub::StartSampleTimer(HostGameInputDevice* device)
{
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core_);
    if (!mgr || device->sampleInterval == 0 || sampleTimers_.count(device))
        return;
    int32_t id = 0;
    if (mgr->Add(std::make_unique<SampleTick>(*mgr, core_, device, device->sampleInterval), &id))
        sampleTimers_[device] = id;
}

void GameInputHub::StopSampleTimer(HostGameInputDevice* device)
{
    auto it = sampleTimers_.find(device);
    if (it == sampleTimers_.end())
        return;
    if (IntervalMgr* mgr = MachineTimer::IntervalsOf(core_))
        if (IntervalTimer* t = mgr->Find(it->second))
            t->removed = true;
    sampleTimers_.erase(it);
}

GameInputObject::~GameInputObject()
{
    if (std::shared_ptr<GameInputHub> hub = hub_.lock())
        hub->Forget(this);
}

void GameInputObject::listen(MethodEnv* env, GameInputObject* self)
{
    if (!self->hub_.expired())
        return;
    std::shared_ptr<GameInputHub> hub = GameInputHub::Of(Core(env));
    self->hub_ = hub;
    hub->Listen(self);
}

bool GameInputClass::get_isSupported(MethodEnv* env, GameInputClass*)
{
    return GameInputHub::Of(Core(env))->Supported();
}

int32_t GameInputClass::get_numDevices(MethodEnv* env, GameInputClass*)
{
    if (Core(env)->workerMachine)
        return 0;
    return GameInputHub::Of(Core(env))->DeviceCount();
}

GameInputDeviceObject* GameInputClass::getDeviceAt(MethodEnv* env, GameInputClass*, int32_t index)
{
    if (Core(env)->workerMachine)
        return nullptr;
    // The machine keeps its hub; a counted pointer here would not be let go when the error
    // below unwinds this frame.
    GameInputHub* hub = GameInputHub::Of(Core(env)).get();
    // Devices announced while no GameInput object lived count here, though numDevices hides
    // them.
    if (index < 0 || index >= hub->AnnouncedCount())
        CallerTop(env)->throwRangeError(ErrorId::kRangeInvalid);
    return hub->DeviceAt(index);
}

String* GameInputDeviceObject::get_id(MethodEnv* env, GameInputDeviceObject* self)
{
    return self->device ? Text(env, self->device->id) : nullptr;
}

String* GameInputDeviceObject::get_name(MethodEnv* env, GameInputDeviceObject* self)
{
    return self->device ? Text(env, self->device->name) : nullptr;
}

int32_t GameInputDeviceObject::get_numControls(MethodEnv*, GameInputDeviceObject* self)
{
    return self->device ? int32_t(self->device->controls.size()) : 0;
}

GameInputControlObject* GameInputDeviceObject::getControlAt(MethodEnv* env, GameInputDeviceObject* self, int32_t index)
{
    if (!self->device || !self->hub)
        return nullptr;
    if (index < 0 || size_t(index) >= self->device->controls.size())
        CallerTop(env)->throwRangeError(ErrorId::kRangeInvalid);
    return self->hub->ControlObject(self->device->controls[size_t(index)].get());
}

bool GameInputDeviceObject::get_enabled(MethodEnv*, GameInputDeviceObject* self)
{
    return self->device && self->device->enabled;
}

void GameInputDeviceObject::set_enabled(MethodEnv*, GameInputDeviceObject* self, bool value)
{
    if (self->device)
        self->device->SetEnabled(value);
}

int32_t GameInputDeviceObject::get_sampleInterval(MethodEnv*, GameInputDeviceObject* self)
{
    return self->device ? self->device->sampleInterval : 0;
}

void GameInputDeviceObject::set_sampleInterval(MethodEnv* env, GameInputDeviceObject* self, int32_t value)
{
    HostGameInputDevice* device = EnabledDevice(env, self);
    if (value < 0)
        CallerTop(env)->throwRangeError2(ErrorId::kIndexOutOfRange, env->core()->intToString(value),
                                         env->core()->intToString(0));
    device->sampleInterval = value;
}

void GameInputDeviceObject::startCachingSamples(MethodEnv* env, GameInputDeviceObject* self, int32_t numSamples,
                                                ScriptObject* controls)
{
    HostGameInputDevice* device = EnabledDevice(env, self);
    if (!controls || controls->getLengthProperty() == 0)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "controls");
    const uint32_t columns = controls->getLengthProperty();
    if (numSamples <= 0)
        CallerTop(env)->throwRangeError2(ErrorId::kIndexOutOfRange, env->core()->intToString(numSamples),
                                         env->core()->intToString(0));
    if (uint32_t(HostGameInputDevice::kMaxBufferSize) / (8 * columns) < uint32_t(numSamples))
        CallerTop(env)->throwMemoryError(ErrorId::kIndexOutOfBounds);
    bool started = false;
    {
        // Nothing to destroy may be left on the native frame when a script error unwinds it.
        const std::vector<std::string> ids = Utf8List(controls);
        if (self->hub)
            self->hub->StopSampleTimer(device);
        started = device->StartCaching(uint32_t(numSamples), ids);
    }
    if (!started)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "controls");
    if (self->hub)
        self->hub->StartSampleTimer(device);
}

void GameInputDeviceObject::stopCachingSamples(MethodEnv* env, GameInputDeviceObject* self)
{
    HostGameInputDevice* device = EnabledDevice(env, self);
    if (self->hub)
        self->hub->StopSampleTimer(device);
    device->StopCaching();
}

int32_t GameInputDeviceObject::getCachedSamples(MethodEnv* env, GameInputDeviceObject* self, ScriptObject* dataObject,
                                                bool append)
{
    // The parameter's type is ByteArray.
    auto* data = static_cast<ByteArrayObject*>(dataObject);
    if (!data)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "data");
    HostGameInputDevice* device = EnabledDevice(env, self);
    if (!device->Caching())
        return 0;
    if (!append)
        ByteArrayObject::set_length(env, data, 0);
    const uint32_t start = ByteArrayObject::get_position(env, data);
    std::vector<double> samples;
    const uint32_t n = device->TakeSamples(&samples);
    for (double v : samples)
        ByteArrayObject::writeDouble(env, data, v);
    ByteArrayObject::set_position(env, data, start);
    return int32_t(n);
}

double GameInputControlObject::get_value(MethodEnv* env, GameInputControlObject* self)
{
    if (!self->control)
        return 0;
    if (!self->control->device->enabled)
        ThrowOutOfSequence(env);
    return self->control->value;
}

double GameInputControlObject::get_minValue(MethodEnv*, GameInputControlObject* self)
{
    return self->control ? self->control->minValue : 0;
}

double GameInputControlObject::get_maxValue(MethodEnv*, GameInputControlObject* self)
{
    return self->control ? self->control->maxValue : 0;
}

GameInputDeviceObject* GameInputControlObject::get_device(MethodEnv*, GameInputControlObject* self)
{
    return self->deviceObject;
}

String* GameInputControlObject::get_id(MethodEnv* env, GameInputControlObject* self)
{
    return self->control ? Text(env, self->control->idText) : nullptr;
}

} // namespace kestrel_api
