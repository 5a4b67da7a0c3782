#include "kestrel/player/MicrophoneInstanceManager.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <utility>

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/security/SecurityContext.h"

MicrophoneInstance::MicrophoneInstance(CoreMicrophone* microphone, bool followsDefault,
                                       std::shared_ptr<const SecurityContext> owner, std::function<bool(bool)> denied)
    : microphone_(microphone), followsDefault_(followsDefault), owner_(std::move(owner)), deniedCheck_(std::move(denied))
{
    activitySeen_ = activityChanges_.load();
    denied_ = !deniedCheck_ || deniedCheck_(false);
    // One of the microphone's consumers for life: the script objects hear sound and silence
    // whoever captures, and the instance counts 0 while nothing of its own takes the sound.
    microphone->AddConsumer(this);
}

MicrophoneInstance::~MicrophoneInstance()
{
    // The sides first: they may still let go of the microphone.
    for (std::unique_ptr<Side>& side : sides_)
        side.reset();
    Dispose();
}

bool MicrophoneInstance::HasSides() const
{
    return std::any_of(std::begin(sides_), std::end(sides_), [](const std::unique_ptr<Side>& s) { return s != nullptr; });
}

void MicrophoneInstance::AddStream(NetStream* stream)
{
    if (!stream || disposed_ || Publishes(stream))
        return;
    // The stream lets go of the source it had (and drops what it sent) before this one's
    // packets come.
    stream->AttachAudioSource(this);
    {
        std::lock_guard<std::mutex> hold(lock_);
        streams_.push_back(stream);
    }
    RefreshDenied(true);
    UpdateCapture(false);
}

namespace {

// Once out of the list no delivery reaches the item: a delivery holds the lock.
template <class T>
bool EraseUnder(std::mutex& lock, std::vector<T*>& list, const T* item)
{
    std::lock_guard<std::mutex> hold(lock);
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

}  // namespace

void MicrophoneInstance::RemoveStream(NetStream* stream)
{
    if (!EraseUnder(lock_, streams_, stream))
        return;
    stream->ForgetAudioSource(this);
    UpdateCapture(false);
}

bool MicrophoneInstance::Publishes(const NetStream* stream) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(streams_.begin(), streams_.end(), stream) != streams_.end();
}

void MicrophoneInstance::AddSink(MicrophoneSink* sink)
{
    if (!sink || disposed_)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end())
            return;
        sinks_.push_back(sink);
    }
    if (followsDefault_ && manager_)
        manager_->NoteDefaultPlayback(true);
    RefreshDenied(true);
    UpdateCapture(false);
}

void MicrophoneInstance::RemoveSink(MicrophoneSink* sink)
{
    if (!EraseUnder(lock_, sinks_, sink))
        return;
    UpdateCapture(false);
    if (followsDefault_ && manager_)
        manager_->NoteDefaultPlayback(false);
}

size_t MicrophoneInstance::SinkCount() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return sinks_.size();
}

void MicrophoneInstance::UpdateCapture(bool stopping)
{
    if (!disposed_)
        microphone_->UpdateCaptureThread(stopping);
}

int32_t MicrophoneInstance::ConsumerCount()
{
    if (disposed_ || denied_)
        return 0;
    const auto part = [](size_t n) { return n == 0 ? 0 : n == 1 ? 1 : 2; };
    std::lock_guard<std::mutex> hold(lock_);
    return part(streams_.size()) + part(sinks_.size());
}

bool MicrophoneInstance::RefreshDenied(bool prompt)
{
    const bool now = !deniedCheck_ || deniedCheck_(prompt);
    return denied_.exchange(now) != now;
}

void MicrophoneInstance::Stop()
{
    std::vector<NetStream*> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        gone.swap(streams_);
    }
    for (NetStream* s : gone)
        s->ForgetAudioSource(this);
    UpdateCapture(false);
}

void MicrophoneInstance::OnMicrophonePacket(RtmpMessage* message)
{
    DeliverPacket(message, message ? message->Timestamp() : 0);
}

void MicrophoneInstance::DeliverPacket(RtmpMessage* message, uint32_t timestamp)
{
    std::unique_ptr<RtmpMessage> owned(message);
    std::lock_guard<std::mutex> hold(lock_);
    // Disposed: the message that ended the talk spurt was the last.
    if (owned && !disposed_)
        SendLocked(std::move(owned), timestamp);
}

void MicrophoneInstance::EndAndDispose()
{
    std::unique_ptr<RtmpMessage> end(disposed_ ? nullptr : RtmpMessage::Create(0));
    std::lock_guard<std::mutex> hold(lock_);
    if (disposed_)
        return;
    if (end)
        SendLocked(std::move(end), microphone_->LastTimestamp());
    disposed_ = true;
}

void MicrophoneInstance::OnMicrophoneDisposed()
{
    std::lock_guard<std::mutex> hold(lock_);
    disposed_ = true;
}

void MicrophoneInstance::SendLocked(std::unique_ptr<RtmpMessage> owned, uint32_t timestamp)
{
    // Muted since the microphone counted the instance in: nothing more goes out.
    if (denied_ && !keepSending_)
        return;
    owned->SetTimestamp(timestamp);
    owned->SetType(8);
    const size_t targets = streams_.size() + sinks_.size();
    size_t served = 0;
    // Each but the last gets a copy; a copy that cannot be made leaves that one without it.
    const auto next = [&]() -> RtmpMessage* { return ++served < targets ? owned->Clone() : owned.release(); };
    for (NetStream* s : streams_)
        if (RtmpMessage* mine = next())
            s->QueueMicrophonePacket(mine);
    for (MicrophoneSink* k : sinks_)
        if (RtmpMessage* mine = next())
            k->PlayMicrophonePacket(mine);
}

void MicrophoneInstance::Dispose()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        disposed_ = true;
    }
    Release();
}

void MicrophoneInstance::Release()
{
    if (!disposed_ || std::exchange(released_, true))
        return;
    Stop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        sinks_.clear();
    }
    microphone_->RemoveConsumer(this);
}

void MicrophoneInstance::Retarget(CoreMicrophone* microphone)
{
    if (disposed_ || microphone == microphone_)
        return;
    // The old microphone hands the instance nothing once it let go of it; its capture stops
    // when nobody else takes its sound.
    microphone_->RemoveConsumer(this);
    {
        // A disposal of every instance may read it on another thread.
        std::lock_guard<std::mutex> hold(lock_);
        microphone_ = microphone;
    }
    microphone->AddConsumer(this);
}

MicrophoneInstanceManager::MicrophoneInstanceManager() = default;

MicrophoneInstanceManager::~MicrophoneInstanceManager()
{
    follow_.Stop();
    Unregister();
    Clear();
}

void MicrophoneInstanceManager::SetServices(MicrophoneServices services)
{
    follow_.Stop();
    Unregister();
    Clear();
    services_ = std::move(services);
    follow_ = Following();
    follow_.Start(this);
    Register();
}

void MicrophoneInstanceManager::Register()
{
    registered_ = services_.devices;
    if (registered_)
        registered_->AddUsers(this);
}

void MicrophoneInstanceManager::Unregister()
{
    // No switch of the capture mode reaches the manager once this returns.
    if (MicrophoneDeviceList* list = std::exchange(registered_, nullptr))
        list->RemoveUsers(this);
}

void MicrophoneInstanceManager::DisposeAll()
{
    std::lock_guard<std::mutex> hold(listLock_);
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        i->EndAndDispose();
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
    // Neither a disposed instance nor one the caller may not share is handed out again.
    ReleaseDisposed();
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        if (!i->Disposed() && i->MadeWith()->Index() == index && i->FollowsDefault() == followsDefault &&
            (!mayShare || mayShare(*i)))
            return i;
    if (index < 0 || index >= DeviceCount())
        return nullptr;
    CoreMicrophone* microphone = services_.devices->GetOrCreate(index, services_.Gain(), services_.Echo());
    const SecurityContext* asker = caller.get();
    auto made = std::make_shared<MicrophoneInstance>(microphone, followsDefault, std::move(caller),
                                                     [this, asker](bool prompt) { return Denied(prompt, asker); });
    made->manager_ = this;
    made->answersSeen_ = services_.Answers();
    {
        std::lock_guard<std::mutex> hold(listLock_);
        instances_.push_back(made);
    }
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

void MicrophoneInstanceManager::ReleaseDisposed()
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        i->Release();
}

void MicrophoneInstanceManager::DropSides(MicrophoneInstance::Language language)
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        i->SetSide(language, nullptr);
    Sweep();
}

void MicrophoneInstanceManager::Sweep()
{
    std::lock_guard<std::mutex> hold(listLock_);
    std::erase_if(instances_, [](const std::shared_ptr<MicrophoneInstance>& i) { return !i->HasSides(); });
}

void MicrophoneInstanceManager::ReapplySettings(MicrophoneInstance& instance)
{
    CoreMicrophone* microphone = instance.Microphone();
    if (!microphone)
        return;
    const int32_t gain = services_.Gain();
    microphone->SetGain(gain < 1 ? 0.0 : double(gain));
    microphone->SetUseEchoSuppression(services_.Echo(), false);
}

void MicrophoneInstanceManager::SetKeepSending(bool keep)
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        i->SetKeepSending(keep && i->ConsumerCount() > 0);
}

bool MicrophoneInstanceManager::Reaches(const MicrophoneInstance& instance, const SecurityContext* context) const
{
    const SecurityContext* owner = instance.Owner();
    return !context || !owner || owner == context || context->CanAccess(owner, false);
}

namespace {

// Each side of the instance, the ActionScript 3 one first; a side a handler let go of is not
// called.
template <class Call>
void EachSide(MicrophoneInstance& instance, Call call)
{
    for (MicrophoneInstance::Language language : {MicrophoneInstance::kActionScript3, MicrophoneInstance::kActionScript12})
        if (MicrophoneInstance::Side* side = instance.SideOf(language))
            call(*side);
}

}  // namespace

void MicrophoneInstanceManager::ReapplySettings()
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_)
        ReapplySettings(*i);
}

void MicrophoneInstanceManager::NotifyPrivacyChange(const SecurityContext* context)
{
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_) {
        if (i->Disposed() || !Reaches(*i, context))
            continue;
        i->RefreshDenied(false);
        // Script hears it at the frame's service, never from within the flow that answered.
        i->statusPending_ = true;
        i->UpdateCapture(false);
    }
}

void MicrophoneInstanceManager::Service()
{
    const uint64_t resets = resets_;
    ReleaseDisposed();
    // The user's answers are counted, not announced: an instance made before a new one hears
    // it, as does one whose answer changed otherwise (a setting).
    const uint32_t answers = services_.Answers();
    // Handlers may ask for more microphones (the list is read as it was) or reset the player
    // (the pass ends).
    const std::vector<std::shared_ptr<MicrophoneInstance>> instances = instances_;
    for (const std::shared_ptr<MicrophoneInstance>& i : instances) {
        if (resets != resets_)
            return;
        if (i->Disposed()) {
            i->Release();
            if (!std::exchange(i->disposedTold_, true))
                EachSide(*i, [](MicrophoneInstance::Side& side) { side.TellDisposed(); });
            continue;
        }
        if (i->RefreshDenied(false) || std::exchange(i->answersSeen_, answers) != answers) {
            i->statusPending_ = true;
            i->UpdateCapture(false);
        }
        if (std::exchange(i->statusPending_, false)) {
            const bool muted = i->DeniedNow();
            EachSide(*i, [muted](MicrophoneInstance::Side& side) { side.TellStatus(muted); });
        }
        // Activity first, then the sides' own work (the samples captured since the last pass).
        // A change while the code may not capture waits until it may.
        CoreMicrophone* microphone = i->Microphone();
        EachSide(*i, [&i](MicrophoneInstance::Side& side) { side.TakeCaptured(*i); });
        if (microphone && !i->DeniedNow() && i->TakeActivityChange(&i->activitySeen_)) {
            const bool sound = !microphone->Silent();
            EachSide(*i, [sound](MicrophoneInstance::Side& side) { side.TellActivity(sound); });
        }
        if (resets == resets_)
            EachSide(*i, [&i](MicrophoneInstance::Side& side) { side.Service(*i); });
    }
    if (resets != resets_)
        return;
    // Disposed instances whose sides heard of it go now, their sides with them: a script
    // object left over holds its instance weakly and finds no microphone behind it. One
    // disposed by a handler during the pass waits for the next, so that its sides hear it.
    std::vector<std::shared_ptr<MicrophoneInstance>> gone;
    {
        std::lock_guard<std::mutex> hold(listLock_);
        for (auto it = instances_.begin(); it != instances_.end();)
            if ((*it)->Disposed() && (*it)->disposedTold_) {
                gone.push_back(std::move(*it));
                it = instances_.erase(it);
            } else {
                ++it;
            }
    }
    // Destroyed out of the lock: their sides may ask the manager as they go.
}

void MicrophoneInstanceManager::ServiceFrame(const void* driver)
{
    if (!driver_)
        driver_ = driver;
    if (driver_ == driver)
        Service();
}

void MicrophoneInstanceManager::ReleaseDriver(const void* driver)
{
    if (driver_ == driver)
        driver_ = nullptr;
}

void MicrophoneInstanceManager::Clear()
{
    ++resets_;
    // Sides may look the instances up as they go: the list is empty first.
    std::vector<std::shared_ptr<MicrophoneInstance>> gone;
    {
        std::lock_guard<std::mutex> hold(listLock_);
        gone = std::move(instances_);
        instances_.clear();
    }
    for (std::shared_ptr<MicrophoneInstance>& i : gone) {
        i->Dispose();
        // An instance a script still holds asks this manager nothing more.
        i->manager_ = nullptr;
        i->deniedCheck_ = nullptr;
    }
    gone.clear();
    deviceCount_ = -1;
}
