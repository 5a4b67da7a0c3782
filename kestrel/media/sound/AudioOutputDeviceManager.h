#pragma once
// The process's choice of sound output device: the list of the machine's output devices (read
// by a platform subclass), the device the content chose, and what follows when the choice or
// the system's devices change. Until the content first uses it ("tracking" off) the output
// plays on the system default and device changes only mark the list for reading again.
// Lies below the player: a player is reached through AudioOutputPlayer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the manager asks of the player it acts for; the player core implements it.
class AudioOutputPlayer {
public:
    virtual ~AudioOutputPlayer() = default;
    // The player's sound outputs close and open again, so that they take the selection.
    virtual void ReopenAudioOutput() = 0;
    // The same, but they only close: no device is left.
    virtual void CloseAudioOutput() = 0;
    // "audioOutputChange" with the reason ("userSelection", "deviceChange") for the player's
    // scripts, when they have the device manager's instance.
    virtual void AudioOutputChanged(const char* reason) = 0;
};

// Told when the selection moved to another device.
class AudioOutputDeviceListener {
public:
    virtual ~AudioOutputDeviceListener() = default;
    virtual void OnOutputDeviceChanged(bool byDeviceChange) = 0;
};

// One output device: what the user reads, and what identifies it across readings.
struct OutputDeviceEntry {
    std::string name;
    std::string uid;
};

class AudioOutputDeviceManager {
public:
    // What IsEnabled and SetEnabled act on.
    enum Kind : int32_t { kSupportedAndTracking = 0, kSupported = 1, kTracking = 2 };
    // The reasons the scripts' event gives.
    static constexpr const char* kUserSelection = "userSelection";
    static constexpr const char* kDeviceChange = "deviceChange";
    // How often, in ms, WatchDevices reads the list untold.
    static constexpr int64_t kDeviceCheckInterval = 1000;

    AudioOutputDeviceManager() = default;
    virtual ~AudioOutputDeviceManager() = default;
    AudioOutputDeviceManager(const AudioOutputDeviceManager&) = delete;
    AudioOutputDeviceManager& operator=(const AudioOutputDeviceManager&) = delete;

    // ---- the device list (read again first when it is marked)
    int32_t GetDeviceCount();
    // Copies of the entry's texts; nothing for an index outside the list.
    std::optional<std::string> GetDeviceName(int32_t index);
    std::optional<std::string> GetDeviceUID(int32_t index);
    // The data source (the jack or speaker) the entry plays through; no platform here tells
    // one apart, so there is none.
    virtual std::optional<std::string> GetDeviceSourceName(int32_t index);
    int32_t GetDefaultDeviceIndex();
    // The first entry with exactly that UID; -1 for none (or no UID).
    int32_t FindDeviceByUID(const std::optional<std::string>& uid);
    void RefreshIfDirty();

    // ---- the selection (main thread)
    // The first selection (only the first call with force false does work) or a forced one.
    void SelectDevice(AudioOutputPlayer* player, bool force);
    bool IsEnabled(Kind kind) const;
    // Turning tracking on makes the first selection, on the system default.
    void SetEnabled(bool value, Kind kind, AudioOutputPlayer* player);
    // The names (or UIDs) in list order; none while the feature is not supported.
    std::vector<std::string> DeviceNames(AudioOutputPlayer* player);
    std::vector<std::string> DeviceUIDs(AudioOutputPlayer* player);
    // The selected entry's index (-1 when its device is gone); 0 before any selection.
    int32_t GetSelectedIndex();
    std::optional<std::string> GetSelectedDeviceName();
    std::optional<std::string> GetSelectedDeviceUID();
    std::optional<std::string> GetSelectedDeviceSourceName();
    // The device the content asks for, taken by the next ApplyUserSelection.
    void SetRequestedDevice(const std::string& uid);
    // The content chose a device (the list is read again first): the outputs move to it and
    // the scripts hear of it, unless it was selected already.
    void ApplyUserSelection(AudioOutputPlayer* player);
    // One device change noted since the last call is handled (one per call).
    void HandlePendingChange(AudioOutputPlayer* player);
    // The system's devices changed. Any thread.
    void NotePendingChange();
    // The platform says its device list changed: the next WatchDevices reads it. Any thread.
    void NoteDeviceListChanged();
    // When the platform said the list changed, or kDeviceCheckInterval has passed on `now`
    // (the player's clock, in ms) since the last look (for what the platform does not tell,
    // such as a new system default): reads the device list and notes a change when its
    // devices, their order or the system default differ from the last reading; while
    // tracking is off it only marks the list. Otherwise nothing is read. Main thread, once
    // per frame.
    void WatchDevices(int64_t now);
    int32_t PendingChanges() const { return pendingChanges_.load(); }

    void AddListener(AudioOutputDeviceListener* listener);
    void RemoveListener(AudioOutputDeviceListener* listener);

protected:
    // The platform's reading of its output devices, in its order, and the index of the
    // system default among them (0 when it is not one of them). False (and nothing) when the
    // devices could not be read.
    virtual bool ReadDevices(std::vector<OutputDeviceEntry>* devices, int32_t* defaultIndex) = 0;
    // Passes what the platform heard of its devices since the last look to
    // NoteDeviceListChanged; platforms that tell by themselves have nothing to do. Main thread.
    virtual void CollectDeviceNotices() {}
    // Guards the selection and the list while they are read together.
    std::recursive_mutex lock_;

private:
    void Refresh();
    // True when WatchDevices is to look now (it was told, or the interval passed).
    bool LookDue(int64_t now);
    bool Active() const { return supported_.load() && tracking_.load(); }
    std::vector<std::string> Texts(AudioOutputPlayer* player, bool names);
    // The requested UID when it is listed, else the default device's.
    std::optional<std::string> WantedDevice(bool force);
    void Select(std::optional<std::string> uid);
    void ClearSelection();
    void TellListeners(bool byDeviceChange);

    std::optional<std::string> requestedUID_;
    std::atomic<bool> supported_{true};
    std::atomic<bool> tracking_{false};
    std::optional<std::string> selectedUID_;
    int32_t selectedIndex_ = -1;
    bool needsInitialSelection_ = true;
    std::atomic<int32_t> pendingChanges_{0};
    std::atomic<bool> listDirty_{true};
    std::atomic<bool> listChanged_{false};
    // When WatchDevices last looked (under lock_); never before the first look.
    bool looked_ = false;
    int64_t lastLook_ = 0;
    std::vector<AudioOutputDeviceListener*> listeners_;
    std::vector<OutputDeviceEntry> devices_;
    int32_t defaultIndex_ = 0;
    // The UIDs of the last reading (with its default's) and of the one before.
    std::vector<std::string> currentIDs_;
    std::string currentDefaultUID_;
    std::vector<std::string> previousIDs_;
};
