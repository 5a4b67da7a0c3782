#pragma once
// The player's game controllers: the devices a source reported, each with its controls sorted
// by kind (axes, then the four directions of each hat, then buttons), their values converted
// from the raw element values, published once a frame, and the samples cached for scripts.
// Devices arrive and go through pending lists that the player's frame takes, so scripts hear
// of them between frames only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/host/GameInputSource.h"

class HostGameInputDevice;

class HostGameInputControl {
public:
    // 1 to 6 axes X to Rz, 7 to 9 Vx to Vz, 10 the game-controls page's 0x39, 11 to 14 the
    // hat's up, down, left and right, 15 buttons; 0 is not kept.
    static int32_t KindOf(int32_t usagePage, int32_t usage);
    // The script value of raw value `v`.
    double Convert(int32_t v) const;

    HostGameInputDevice* device = nullptr;
    size_t element = 0;
    int32_t index = 0;
    int32_t kind = 0;
    int32_t usagePage = 0;
    int32_t usage = 0;
    double logicalMin = 0;
    double logicalMax = 0;
    double minValue = 0;
    double maxValue = 1;
    // What scripts read, published once a frame; the latest conversion.
    double value = 0;
    double latestValue = 0;
    bool changed = false;
    std::string idText;
    // Column in the device's sample buffer while cached, else -1.
    int32_t sampleColumn = -1;
};

class HostGameInputDevice {
public:
    static constexpr int32_t kMaxBufferSize = 32000;

    // Builds the controls of `info`; the id takes the next process-wide serial number.
    explicit HostGameInputDevice(const GameInputDeviceInfo& info);

    // Values arrive only while enabled; a device that is gone stays as it is.
    void SetEnabled(bool enabled);
    void ElementValue(size_t element, int32_t raw);
    // The frame's publication: the controls whose value changed, in order; then one sample
    // when samples are cached once a frame.
    std::vector<HostGameInputControl*> Publish();
    // Caches the controls named by `ids` (in that order), `rows` samples of them. False, with
    // nothing cached, when an id names no control.
    bool StartCaching(uint32_t rows, const std::vector<std::string>& ids);
    void StopCaching();
    void RecordSample();
    // The samples recorded since the last take (at most the rows kept), oldest first, row by
    // row, into `out`; the count of rows. The buffer starts again empty.
    uint32_t TakeSamples(std::vector<double>* out);
    bool Caching() const { return !cached_.empty(); }

    uint64_t handle;
    std::string id;
    std::string name;
    std::vector<std::unique_ptr<HostGameInputControl>> controls;
    bool enabled = false;
    bool attached = false;
    // Milliseconds between samples; 0 samples once a frame.
    int32_t sampleInterval = 0;

private:
    std::vector<HostGameInputControl*> cached_;
    std::vector<double> samples_;
    uint32_t rows_ = 0;
    uint32_t recorded_ = 0;
};

class HostGameInputManager : private GameInputSource::Listener {
public:
    // Null `source`: not supported.
    explicit HostGameInputManager(std::unique_ptr<GameInputSource> source);
    ~HostGameInputManager() override;

    bool Supported() const { return source_ && source_->Supported(); }
    // Reads the source: arrivals wait in the pending list, removals of announced devices
    // disable them and wait for the frame, values reach enabled devices.
    void Collect();
    // The frame announces the arrivals: they join `devices`, attached.
    std::vector<HostGameInputDevice*> TakeArrivals();
    // The frame announces the removals: they leave `devices`; the caller destroys them.
    std::vector<std::unique_ptr<HostGameInputDevice>> TakeRemovals();

    std::vector<std::unique_ptr<HostGameInputDevice>> devices;

private:
    void DeviceArrived(const GameInputDeviceInfo& device) override;
    void DeviceRemoved(uint64_t handle) override;
    void ElementValue(uint64_t handle, size_t element, int32_t value) override;

    std::unique_ptr<GameInputSource> source_;
    std::vector<std::unique_ptr<HostGameInputDevice>> pendingAdded_;
    std::vector<HostGameInputDevice*> pendingRemoved_;
};
