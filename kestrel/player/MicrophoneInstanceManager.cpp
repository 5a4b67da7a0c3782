#include "kestrel/player/MicrophoneInstanceManager.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "kestrel/media/microphone/CoreMicrophone.h"

MicrophoneInstance::MicrophoneInstance(CoreMicrophone* microphone, bool followsDefault,
                                       std::shared_ptr<const SecurityContext> owner)
    : microphone_(microphone), followsDefault_(followsDefault), owner_(std::move(owner))
{
    disposalsSeen_ = microphone->Disposals();
    // The script objects hear sound and silence whoever captures (a stream that publishes it).
    microphone->AddActivityWatcher(this);
}

MicrophoneInstance::~MicrophoneInstance()
{
    // The sides first: they may still let go of the microphone.
    for (std::unique_ptr<Side>& side : sides_)
        side.reset();
    if (!disposed_)
        microphone_->RemoveActivityWatcher(this);
}

bool MicrophoneInstance::HasSides() const
{
    return std::any_of(std::begin(sides_), std::end(sides_), [](const std::unique_ptr<Side>& s) { return s != nullptr; });
}

void MicrophoneInstance::Dispose()
{
    if (disposed_)
        return;
    microphone_->RemoveActivityWatcher(this);
    disposed_ = true;
}

bool MicrophoneInstance::Stale() const { return !disposed_ && microphone_->Disposals() != disposalsSeen_; }

void MicrophoneInstance::Retarget(CoreMicrophone* microphone)
{
    if (disposed_ || microphone == microphone_)
        return;
    microphone_->RemoveActivityWatcher(this);
    microphone_ = microphone;
    disposalsSeen_ = microphone->Disposals();
    microphone->AddActivityWatcher(this);
}

MicrophoneInstanceManager::MicrophoneInstanceManager() = default;

MicrophoneInstanceManager::~MicrophoneInstanceManager()
{
    follow_.Stop();
    Clear();
}

void MicrophoneInstanceManager::SetServices(MicrophoneServices services)
{
    follow_.Stop();
    Clear();
    services_ = std::move(services);
    follow_ = Following();
    follow_.Start(this);
}

bool MicrophoneInstanceManager::Denied(bool prompt, const SecurityContext* asker) const
{
    // No one to answer refuses the microphone.
    return !services_.captureDenied || services_.captureDenied(prompt, asker);
}

int32_t MicrophoneInstanceManager::DeviceCount()
{
    if (deviceCount_ < 0)
        deviceCount_ = services_.enumerator ? services_.enumerator->Count() : 0;
    return deviceCount_;
}

int32_t DefaultMicrophoneIndex(const MicrophoneServices& services, int32_t deviceCount)
{
    const std::string saved = services.defaultName ? services.defaultName() : std::string();
    if (!saved.empty() && services.enumerator)
        for (int32_t i = 0; i < deviceCount; ++i)
            if (services.enumerator->Name(i) == saved)
                return i;
    return services.enumerator ? services.enumerator->DefaultIndex() : 0;
}

int32_t MicrophoneInstanceManager::DefaultIndex() { return DefaultMicrophoneIndex(services_, DeviceCount()); }

std::string MicrophoneInstanceManager::NameOf(const CoreMicrophone& microphone)
{
    const int32_t i = microphone.Index() >= 0 ? microphone.Index() : DefaultIndex();
    return services_.enumerator ? services_.enumerator->Name(i) : microphone.DeviceName();
}

std::vector<std::string> MicrophoneInstanceManager::Names()
{
    std::vector<std::string> names;
    if (!services_.devices || !services_.enumerator)
        return names;
    // A fresh look at the devices the first time and after the system told of a change.
    // Microphones of devices gone stay listed with index -1: another player's instance may
    // still hold one.
    const bool changed = services_.enumerator->TakeDevicesChanged();
    if (changed || !services_.devices->Rebuilt())
        for (auto& left : services_.devices->Rebuild(services_.Gain(), services_.Echo()))
            services_.devices->Adopt(std::move(left));
    const int32_t count = services_.enumerator->Count();
    for (int32_t i = 0; i < count; ++i)
        names.push_back(services_.enumerator->Name(i));
    deviceCount_ = count;
    return names;
}

std::shared_ptr<MicrophoneInstance> MicrophoneInstanceManager::Get(
    int32_t index, std::shared_ptr<const SecurityContext> caller, const std::function<bool(const MicrophoneInstance&)>& mayShare)
{
    if (!services_.devices)
        return nullptr;
    const bool followsDefault = index == -1;
    if (followsDefault)
        index = DefaultIndex();
    // Neither an instance whose users were disposed nor one the caller may not share is
    // handed out again.
    DisposeStale();
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        if (!i->Disposed() && i->MadeWith()->Index() == index && i->FollowsDefault() == followsDefault &&
            (!mayShare || mayShare(*i)))
            return i;
    if (index < 0 || index >= DeviceCount())
        return nullptr;
    CoreMicrophone* microphone = services_.devices->GetOrCreate(index, services_.Gain(), services_.Echo());
    auto made = std::make_shared<MicrophoneInstance>(microphone, followsDefault, std::move(caller));
    instances_.push_back(made);
    return made;
}

bool MicrophoneInstanceManager::Holds(const MicrophoneInstance* instance) const
{
    return instance && std::any_of(instances_.begin(), instances_.end(),
                                   [instance](const std::shared_ptr<MicrophoneInstance>& i) { return i.get() == instance; });
}

void MicrophoneInstanceManager::NoteDefaultPlayback(bool started)
{
    if (!services_.devices)
        return;
    EnhancedAudioManager& manager = services_.devices->Enhanced();
    const bool pending = services_.settingsDialogPending && services_.settingsDialogPending();
    if (manager.IsEnhanced() && started == pending)
        manager.SetPlainOverride(started);
}

void MicrophoneInstanceManager::ReapplyDefaultDevice()
{
    if (!services_.devices)
        return;
    const int32_t index = DefaultIndex();
    if (index < 0 || index >= DeviceCount())
        return;
    FollowDefault(services_.devices->GetOrCreate(index, services_.Gain(), services_.Echo()));
}

void MicrophoneInstanceManager::FollowDefault(CoreMicrophone* microphone)
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        if (i->FollowsDefault())
            i->Retarget(microphone);
}

void MicrophoneInstanceManager::DisposeStale()
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        if (i->Stale())
            i->Dispose();
}

void MicrophoneInstanceManager::DropSides(MicrophoneInstance::Language language)
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        i->SetSide(language, nullptr);
    Sweep();
}

void MicrophoneInstanceManager::Sweep()
{
    std::erase_if(instances_, [](const std::shared_ptr<MicrophoneInstance>& i) { return !i->HasSides(); });
}

void MicrophoneInstanceManager::Clear()
{
    // Sides may look the instances up as they go: the list is empty first.
    std::vector<std::shared_ptr<MicrophoneInstance>> gone = std::move(instances_);
    instances_.clear();
    for (std::shared_ptr<MicrophoneInstance>& i : gone)
        i->Dispose();
    gone.clear();
    deviceCount_ = -1;
}
