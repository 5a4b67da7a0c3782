/*
 * Keeps a cached list of output devices and one selected device, and moves a player's output when
 * the devices or the user's choice change. WatchDevices compares a new reading with the cached
 * UIDs and counts a pending change, which a later HandlePendingChange uses up by rereading the
 * list and reopening or closing the output. ApplyUserSelection does similar work for the device
 * stored by SetRequestedDevice. List and selection are shared under the recursive lock_, which
 * methods take again when they call one another; calls into the player and the listeners come
 * after it is released.
 */
#include "kestrel/media/sound/AudioOutputDeviceManager.h"

#include <algorithm>

namespace {
using DeviceListHold = std::lock_guard<std::recursive_mutex>;

// The default device's UID in a reading ("" when the reading has none there).
std::string DefaultUIDOf(const std::vector<std::string>& ids, int32_t defaultIndex) {
    return defaultIndex >= 0 && size_t(defaultIndex) < ids.size() ? ids[size_t(defaultIndex)] : std::string();
}
}  // namespace

// ---- the device list

void AudioOutputDeviceManager::Refresh() {
    DeviceListHold hold(lock_);
    previousIDs_ = currentIDs_;
    devices_.clear();
    currentIDs_.clear();
    defaultIndex_ = 0;
    int32_t defaultIndex = 0;
    // A failed reading may leave entries behind, so they are dropped and failure looks the same as
    // having no devices.
    if (!ReadDevices(&devices_, &defaultIndex)) devices_.clear();
    for (const OutputDeviceEntry& d : devices_) currentIDs_.push_back(d.uid);
    // An index outside the list becomes 0: with two devices, 5 gives 0. An empty list gives 0 too,
    // so users of the index still need a bounds check.
    defaultIndex_ = defaultIndex >= 0 && size_t(defaultIndex) < devices_.size() ? defaultIndex : 0;
    currentDefaultUID_ = DefaultUIDOf(currentIDs_, defaultIndex_);
}

void AudioOutputDeviceManager::RefreshIfDirty() {
    // The flag is cleared before the read, so a change noted while Refresh runs sets it again and
    // causes another read.
    if (listDirty_.exchange(false)) Refresh();
}

int32_t AudioOutputDeviceManager::GetDeviceCount() {
    // Unlike the name, UID and default index getters, this may reread the list, so an index
    // obtained earlier can mean another device afterwards.
    RefreshIfDirty();
    DeviceListHold hold(lock_);
    return int32_t(devices_.size());
}

std::optional<std::string> AudioOutputDeviceManager::GetDeviceName(int32_t index) {
    DeviceListHold hold(lock_);
    if (index < 0 || size_t(index) >= devices_.size()) return std::nullopt;
    return devices_[size_t(index)].name;
}

std::optional<std::string> AudioOutputDeviceManager::GetDeviceUID(int32_t index) {
    DeviceListHold hold(lock_);
    if (index < 0 || size_t(index) >= devices_.size()) return std::nullopt;
    return devices_[size_t(index)].uid;
}

std::optional<std::string> AudioOutputDeviceManager::GetDeviceSourceName(int32_t) { return std::nullopt; }

int32_t AudioOutputDeviceManager::GetDefaultDeviceIndex() {
    DeviceListHold hold(lock_);
    return defaultIndex_;
}

int32_t AudioOutputDeviceManager::FindDeviceByUID(const std::optional<std::string>& uid) {
    if (!uid) return -1;
    DeviceListHold hold(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].uid == *uid) return int32_t(i);
    return -1;
}

// ---- the selection

bool AudioOutputDeviceManager::IsEnabled(Kind kind) const {
    switch (kind) {
        case kSupported:
            return supported_.load();
        case kTracking:
            return tracking_.load();
        default:
            return Active();
    }
}

void AudioOutputDeviceManager::SetEnabled(bool value, Kind kind, AudioOutputPlayer* player) {
    if (kind == kTracking) {
        // Switching tracking on from off forces the system default, even with a null player, and
        // Select then overwrites the requested device as well.
        if (value && !tracking_.load()) SelectDevice(player, true);
        tracking_ = value;
    } else if (kind == kSupported) {
        supported_ = value;
    }
}

// Reads requestedUID_ without locking, so callers hold lock_. The result is empty when the list
// is.
std::optional<std::string> AudioOutputDeviceManager::WantedDevice(bool force) {
    if (!force && requestedUID_ && FindDeviceByUID(requestedUID_) != -1) return requestedUID_;
    return GetDeviceUID(GetDefaultDeviceIndex());
}

void AudioOutputDeviceManager::Select(std::optional<std::string> uid) {
    selectedIndex_ = FindDeviceByUID(uid);
    selectedUID_ = std::move(uid);
    // The request follows the selection: once the default has replaced an unlisted requested
    // device, that request is forgotten and will not win when the device returns.
    requestedUID_ = selectedUID_;
}

void AudioOutputDeviceManager::ClearSelection() {
    selectedUID_.reset();
    selectedIndex_ = -1;
    requestedUID_.reset();
}

void AudioOutputDeviceManager::SelectDevice(AudioOutputPlayer* player, bool force) {
    // 1. Only the first call selects, unless forced.
    if (!force && (!player || !needsInitialSelection_)) return;
    // 2. Nothing to select from: the next call tries again.
    if (GetDeviceCount() == 0) return;
    // 3-5. The requested device when it is listed and not forced, else the default. No event
    // is sent and no output moves.
    DeviceListHold hold(lock_);
    needsInitialSelection_ = false;
    Select(WantedDevice(force));
}

std::vector<std::string> AudioOutputDeviceManager::Texts(AudioOutputPlayer* player, bool names) {
    std::vector<std::string> out;
    if (!player || !supported_.load()) return out;
    // Asking for the texts is enough to make the initial selection.
    SelectDevice(player, false);
    RefreshIfDirty();
    const int32_t count = GetDeviceCount();
    DeviceListHold hold(lock_);
    // The count was taken before the lock, and another thread may have shortened the list since,
    // hence the second bound.
    for (int32_t i = 0; i < count && size_t(i) < devices_.size(); ++i)
        out.push_back(names ? devices_[size_t(i)].name : devices_[size_t(i)].uid);
    return out;
}

std::vector<std::string> AudioOutputDeviceManager::DeviceNames(AudioOutputPlayer* player) {
    return Texts(player, true);
}

std::vector<std::string> AudioOutputDeviceManager::DeviceUIDs(AudioOutputPlayer* player) {
    return Texts(player, false);
}

int32_t AudioOutputDeviceManager::GetSelectedIndex() {
    DeviceListHold hold(lock_);
    // With no selection this answers 0, while the getters below use selectedIndex_ itself, which
    // is -1 after ClearSelection, and return nothing.
    return selectedUID_ ? selectedIndex_ : 0;
}

std::optional<std::string> AudioOutputDeviceManager::GetSelectedDeviceName() {
    DeviceListHold hold(lock_);
    return GetDeviceName(selectedIndex_);
}

std::optional<std::string> AudioOutputDeviceManager::GetSelectedDeviceUID() {
    DeviceListHold hold(lock_);
    return GetDeviceUID(selectedIndex_);
}

std::optional<std::string> AudioOutputDeviceManager::GetSelectedDeviceSourceName() {
    DeviceListHold hold(lock_);
    return GetDeviceSourceName(selectedIndex_);
}

void AudioOutputDeviceManager::SetRequestedDevice(const std::string& uid) {
    DeviceListHold hold(lock_);
    // Only stored here; it takes effect when WantedDevice next runs unforced.
    requestedUID_ = uid;
}

void AudioOutputDeviceManager::TellListeners(bool byDeviceChange) {
    // A listener may remove itself: walk a copy.
    const std::vector<AudioOutputDeviceListener*> listeners = listeners_;
    for (AudioOutputDeviceListener* l : listeners) l->OnOutputDeviceChanged(byDeviceChange);
}

void AudioOutputDeviceManager::ApplyUserSelection(AudioOutputPlayer* player) {
    if (!player || !Active()) return;
    // 2. The list is read again on every choice of the user.
    listDirty_ = true;
    RefreshIfDirty();
    bool changed = false;
    bool noDevice = false;
    {
        DeviceListHold hold(lock_);
        noDevice = GetDeviceCount() == 0;
        if (noDevice) {
            ClearSelection();
        } else {
            std::optional<std::string> wanted = WantedDevice(false);
            // Must be compared before Select replaces selectedUID_. Choosing the device already
            // selected leaves changed false, so the output is not reopened.
            changed = !selectedUID_ || *selectedUID_ != wanted;
            Select(std::move(wanted));
        }
    }
    // 4. Outside the lock (see HandlePendingChange).
    if (noDevice) player->CloseAudioOutput();
    // The case without devices also ends here, since changed stayed false.
    if (!changed) return;
    TellListeners(false);
    player->AudioOutputChanged(kUserSelection);
    player->ReopenAudioOutput();
}

void AudioOutputDeviceManager::NotePendingChange() {
    if (Active()) {
        ++pendingChanges_;
    } else {
        // While inactive nothing is counted, and older changes are dropped so that they are not
        // acted on after activation; the dirty flag makes the next count reread the list.
        listDirty_ = true;
        pendingChanges_ = 0;
    }
}

void AudioOutputDeviceManager::NoteDeviceListChanged() { listChanged_ = true; }

bool AudioOutputDeviceManager::LookDue(int64_t now) {
    CollectDeviceNotices();
    const bool told = listChanged_.exchange(false);
    DeviceListHold hold(lock_);
    // A clock that went back (another player's, or one that wrapped) starts the interval
    // again rather than making every frame look.
    if (looked_ && now < lastLook_) lastLook_ = now;
    // The first call looks at once, and a notice skips the wait. If lastLook_ was 5000 and now is
    // 200, lastLook_ has just become 200, so the difference is 0 and the interval runs from there.
    if (!told && looked_ && now - lastLook_ < kDeviceCheckInterval) return false;
    looked_ = true;
    lastLook_ = now;
    return true;
}

void AudioOutputDeviceManager::WatchDevices(int64_t now) {
    if (!LookDue(now)) return;
    if (!Active()) {
        NotePendingChange();
        return;
    }
    std::vector<OutputDeviceEntry> devices;
    int32_t defaultIndex = 0;
    if (!ReadDevices(&devices, &defaultIndex)) devices.clear();
    std::vector<std::string> ids;
    for (const OutputDeviceEntry& d : devices) ids.push_back(d.uid);
    const std::string defaultUID = DefaultUIDOf(ids, defaultIndex);
    {
        // The same devices in the same order, and the same default: nothing happened.
        DeviceListHold hold(lock_);
        if (ids == currentIDs_ && defaultUID == currentDefaultUID_) return;
        // Stored at once, so the next look does not count the same change again before
        // HandlePendingChange has run. devices_ keeps the older reading until Refresh.
        previousIDs_ = std::move(currentIDs_);
        currentIDs_ = std::move(ids);
        currentDefaultUID_ = defaultUID;
    }
    NotePendingChange();
}

void AudioOutputDeviceManager::HandlePendingChange(AudioOutputPlayer* player) {
    // 1. One change per call.
    if (!Active() || !player || pendingChanges_.load() <= 0) return;
    --pendingChanges_;
    // 2. No selection was made yet: this is the first.
    {
        DeviceListHold hold(lock_);
        if (!selectedUID_ && needsInitialSelection_) {
            // Takes lock_ a second time, which the recursive mutex allows. The change is used up
            // even if the list is empty, and the player is not told.
            SelectDevice(player, false);
            return;
        }
    }
    // 3. The player is told outside the lock: what it runs (the scripts' listeners) may end
    // in an error that unwinds past this frame.
    listDirty_ = true;
    RefreshIfDirty();
    enum { kNoDevice, kStillThere, kGone } outcome;
    {
        DeviceListHold hold(lock_);
        if (GetDeviceCount() == 0) {
            ClearSelection();
            outcome = kNoDevice;
        } else {
            // Positions shift when devices come or go: with "a" and "b" listed and "b" selected,
            // losing "a" moves the index from 1 to 0.
            selectedIndex_ = FindDeviceByUID(selectedUID_);
            // An empty selection, left by an earlier ClearSelection, also gives -1, so devices
            // that reappear after none were listed are handled as kGone and the default is
            // selected.
            outcome = selectedIndex_ != -1 ? kStillThere : kGone;
            // The selected device went: the system default takes its place.
            if (outcome == kGone) Select(GetDeviceUID(GetDefaultDeviceIndex()));
        }
    }
    switch (outcome) {
        case kNoDevice:
            player->CloseAudioOutput();
            player->AudioOutputChanged(kDeviceChange);
            break;
        case kStillThere:  // 4. Another device came or went: the output opens again on the same one.
            player->ReopenAudioOutput();
            player->AudioOutputChanged(kDeviceChange);
            break;
        // The selection already names the default here, so the player and listeners can query it
        // before the output reopens. Of the three outcomes, only this one tells the listeners.
        case kGone:
            player->AudioOutputChanged(kDeviceChange);
            TellListeners(true);
            player->ReopenAudioOutput();
            break;
    }
}

void AudioOutputDeviceManager::AddListener(AudioOutputDeviceListener* listener) {
    DeviceListHold hold(lock_);
    // Null and duplicates are ignored, so a listener is told once per change and one
    // RemoveListener is enough.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void AudioOutputDeviceManager::RemoveListener(AudioOutputDeviceListener* listener) {
    DeviceListHold hold(lock_);
    auto at = std::find(listeners_.begin(), listeners_.end(), listener);
    if (at != listeners_.end()) listeners_.erase(at);
}
