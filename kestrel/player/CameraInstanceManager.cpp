#include "kestrel/player/CameraInstanceManager.h"

#include <algorithm>
#include <utility>

#include "kestrel/media/camera/CameraDirectory.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CameraInstance.h"

namespace {

// Default-camera lookups stop after this many cameras.
constexpr int32_t kMaxCameraTries = 9999;

}  // namespace

std::optional<std::string> CameraName(CoreCamera* camera)
{
    PlatformCamera* p = camera ? camera->Platform() : nullptr;
    return p ? p->GetName() : std::nullopt;
}

std::string DefaultCameraIndex(const CameraManagerServices& services)
{
    if (!services.directory)
        return "0";
    const std::string saved = services.loadDefault ? services.loadDefault() : std::string();
    for (int32_t i = 0; i < kMaxCameraTries; ++i) {
        CoreCamera* camera = services.directory->FindCamera(std::to_string(i));
        if (!camera)
            break;
        const std::optional<std::string> name = CameraName(camera);
        if (!name)
            continue;
        if (!saved.empty()) {
            if (*name == saved)
                return std::to_string(i);
            continue;
        }
        std::string lower = *name;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        // Capture drivers of old video cards make poor defaults.
        if (lower.find("vfw") != std::string::npos || lower.find("ati") != std::string::npos)
            continue;
        if (services.saveDefault)
            services.saveDefault(*name);
        return std::to_string(i);
    }
    return "0";
}

std::map<int32_t, std::optional<std::string>> CameraNames(const CameraManagerServices& services)
{
    std::map<int32_t, std::optional<std::string>> names;
    if (!services.directory)
        return names;
    for (CoreCamera* camera : services.directory->ListedCameras()) {
        const std::string& index = camera->Index();
        // Only canonical decimal index strings name an element.
        if (index.empty() || index.size() > 9 || (index.size() > 1 && index[0] == '0') ||
            !std::all_of(index.begin(), index.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        names[std::stoi(index)] = CameraName(camera);
    }
    return names;
}

CameraInstanceManager::Entry::Entry() = default;
CameraInstanceManager::Entry::~Entry() = default;

CameraInstanceManager::CameraInstanceManager() = default;

CameraInstanceManager::~CameraInstanceManager() { Reset(); }

void CameraInstanceManager::SetServices(CameraManagerServices services) { services_ = std::move(services); }

bool CameraInstanceManager::Denied(bool prompt, const SecurityContext* asker) const
{
    // No one to answer refuses the camera.
    return !services_.accessDenied || services_.accessDenied(prompt, asker);
}

void CameraInstanceManager::Make(Entry& entry, CoreCamera* camera)
{
    Entry* e = &entry;
    CameraInstance::Hooks hooks;
    hooks.accessDenied = [this, e](bool prompt) { return Denied(prompt, e->asker.get()); };
    hooks.wantsActivity = [e] { return (e->avm1 && e->avm1->WantsActivity()) || (e->as3 && e->as3->WantsActivity()); };
    hooks.activity = [e](bool on) {
        // The handler of one object may let the other go.
        if (e->as3)
            e->as3->DispatchActivity(on);
        if (e->avm1)
            e->avm1->DispatchActivity(on);
    };
    hooks.clock = services_.clock;
    hooks.wake = services_.pictureArrived;
    entry.instance = std::make_unique<CameraInstance>(camera, std::move(hooks));
    entry.instance->isDefault = entry.isDefault;
    entry.muted = Denied(false, entry.asker.get());
    entry.answers = services_.Answers();
}

std::shared_ptr<CameraInstanceManager::Entry> CameraInstanceManager::Get(const std::string* index,
                                                                         std::shared_ptr<const SecurityContext> asker)
{
    if (!services_.directory)
        return nullptr;
    const bool isDefault = !index;
    std::string wanted;
    if (isDefault) {
        for (const auto& e : entries_)
            if (e->isDefault) {
                wanted = e->instance->Camera()->Index();
                break;
            }
        if (wanted.empty())
            wanted = DefaultCameraIndex();
    } else {
        wanted = *index;
    }
    CoreCamera* camera = services_.directory->FindCamera(wanted);
    if (!camera)
        return nullptr;
    // The code of a movie gets the instance of another only when it may reach that one's code
    // (asked without a report); else an instance of its own, with its own privacy answer.
    const SecurityContext* caller = asker.get();
    for (const auto& e : entries_) {
        if (e->instance->Camera() != camera || e->isDefault != isDefault)
            continue;
        const SecurityContext* owner = e->asker.get();
        if (!caller || !owner || caller == owner || caller->CanAccess(owner, false))
            return e;
    }
    auto entry = std::make_shared<Entry>();
    entry->isDefault = isDefault;
    entry->asker = std::move(asker);
    Make(*entry, camera);
    entries_.push_back(entry);
    return entry;
}

CameraInstance* CameraInstanceManager::FindCamera(const Entry* entry) const
{
    if (!entry)
        return nullptr;
    for (const auto& e : entries_)
        if (e.get() == entry)
            return e->instance.get();
    return nullptr;
}

void CameraInstanceManager::TellStatus(Entry& e)
{
    const bool muted = Denied(false, e.asker.get());
    const uint32_t answers = services_.Answers();
    if (muted == e.muted && answers == e.answers)
        return;
    e.muted = muted;
    e.answers = answers;
    if (e.as3)
        e.as3->TellStatus(muted);
    if (e.avm1)
        e.avm1->TellStatus(muted);
}

bool CameraInstanceManager::ServiceAll()
{
    bool shownAny = false;
    const uint64_t resets = resets_;
    // A handler may ask for another camera (walk by index) or reset the player (stop).
    for (size_t i = 0; i < entries_.size() && resets == resets_; ++i) {
        const std::shared_ptr<Entry> e = entries_[i];
        bool changed = false, on = false;
        const bool shown = e->instance->Service(&changed, &on);
        shownAny = shownAny || shown;
        // A new answer of the user (to the question the pass asked for a Video, say) is told
        // before what the camera saw, and the picture before the activity it showed.
        TellStatus(*e);
        if (shown && resets == resets_) {
            if (e->as3)
                e->as3->FrameShown();
            if (e->avm1)
                e->avm1->FrameShown();
        }
        if (changed && resets == resets_ && e->instance)
            e->instance->DispatchActivity(on);
    }
    return shownAny;
}

bool CameraInstanceManager::ServiceFrame(const void* driver)
{
    if (!driver_)
        driver_ = driver;
    return driver_ == driver && ServiceAll();
}

void CameraInstanceManager::ReleaseDriver(const void* driver)
{
    if (driver_ == driver)
        driver_ = nullptr;
}

void CameraInstanceManager::DefaultCameraChanged()
{
    if (!services_.directory)
        return;
    CoreCamera* chosen = nullptr;
    for (const auto& e : entries_) {
        if (!e->isDefault)
            continue;
        if (!chosen)
            chosen = services_.directory->FindCamera(DefaultCameraIndex());
        // Moving to the new camera also hands it the settings and the publishing streams.
        e->instance->FollowDefault(chosen);
    }
}

void CameraInstanceManager::ScanHardware()
{
    if (services_.directory)
        services_.directory->Rescan();
}

void CameraInstanceManager::DetachFromVideo(SObject* node)
{
    for (const auto& e : entries_)
        if (e->instance->Shows(node))
            e->instance->RemoveVideoSink(node);
}

void CameraInstanceManager::Reset()
{
    ++resets_;
    // The list is emptied first: an instance that goes may call back into the script layers.
    std::vector<std::shared_ptr<Entry>> gone = std::move(entries_);
    entries_.clear();
    for (const auto& e : gone) {
        e->avm1 = nullptr;
        e->as3 = nullptr;
        e->instance.reset();
    }
}
