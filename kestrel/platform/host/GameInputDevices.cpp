/*
 * Turns raw controller reports into control values that change once a frame. Collect polls the
 * source, which calls back into the manager: arrivals and removals wait in pending lists until
 * TakeArrivals and TakeRemovals move them, while values go straight to devices already announced.
 * A device converts each raw value into latestValue as it comes, and Publish copies that into
 * value, so a reader of value sees one steady state between publications. Cached samples are taken
 * from latestValue.
 */
#include "kestrel/platform/host/GameInputDevices.h"

#include <algorithm>
#include <atomic>

namespace {

namespace usage = game_input_usage;

// Every device built in the process takes the next one; ids stay apart even for two pads of
// one make.
std::atomic<uint32_t> deviceSerial{0};

bool IsAxisKind(int32_t kind) { return kind >= 1 && kind <= 9; }

bool IsHatKind(int32_t kind) { return kind >= 11 && kind <= 14; }

} // namespace

// The kind is also the sort key of a device's control list. On the generic desktop page usage 0x31
// gives 1 + (0x31 - 0x30) = 2 and 0x40 gives 7. A hat switch on that page gives 0 here, because
// the constructor expands it into four direction usages first.
int32_t HostGameInputControl::KindOf(int32_t usagePage, int32_t use)
{
    if (usagePage == usage::kButtonPage)
        return 15;
    if (usagePage == usage::kGameControlsPage)
        return use == usage::kHatSwitch ? 10 : 0;
    if (usagePage != usage::kGenericDesktopPage)
        return 0;
    if (use >= usage::kX && use <= usage::kRz)
        return 1 + (use - usage::kX);
    if (use >= usage::kVx && use <= usage::kVz)
        return 7 + (use - usage::kVx);
    switch (use) {
    case usage::kDpadUp:
        return 11;
    case usage::kDpadDown:
        return 12;
    case usage::kDpadLeft:
        return 13;
    case usage::kDpadRight:
        return 14;
    default:
        return 0;
    }
}

double HostGameInputControl::Convert(int32_t v) const
{
    if (IsHatKind(kind)) {
        // Directions of the eight positions, 0 up and on clockwise; a value past the range is
        // the hat's centre.
        const int32_t h = v;
        // The unsigned comparison sends negative values to the centre as well: with a logicalMax
        // of 7, both 8 and -1 press no direction.
        if (uint32_t(h) > uint32_t(int32_t(logicalMax)))
            return 0;
        // A diagonal holds two directions at once: 1 is up and right, 5 is down and left.
        switch (kind) {
        case 11:
            return h == 0 || h == 1 || h == 7 ? 1 : 0;
        case 12:
            return h == 3 || h == 4 || h == 5 ? 1 : 0;
        case 13:
            return h == 5 || h == 6 || h == 7 ? 1 : 0;
        default:
            return h == 1 || h == 2 || h == 3 ? 1 : 0;
        }
    }
    if (usagePage == usage::kButtonPage)
        return v != 0 ? 1 : 0;
    // std::clamp needs its lower bound first, so a range whose minimum exceeds its maximum is put
    // in order here. The signed range below still makes f run from 0 at logicalMin to 1 at
    // logicalMax. For X with 0 to 255, raw 0 gives -1 and raw 255 gives 1.
    const double clamped = std::clamp(double(v), std::min(logicalMin, logicalMax), std::max(logicalMin, logicalMax));
    const double range = logicalMax - logicalMin;
    // An empty range would divide by zero; f becomes 0 instead, which an axis reports as -1.
    const double f = range == 0 ? 0 : (clamped - logicalMin) / range;
    // The usage number alone decides: the game-controls page's 0x39 is bipolar too.
    return usage >= usage::kX && usage <= usage::kVz ? 2 * f - 1 : f;
}

HostGameInputDevice::HostGameInputDevice(const GameInputDeviceInfo& info)
    : handle(info.handle), name(info.name.empty() ? "HID Device" : info.name)
{
    // Vendor 12, product 34 and serial 0 give the id 12_34_0.
    id = std::to_string(info.vendorId) + "_" + std::to_string(info.productId) + "_" +
         std::to_string(deviceSerial.fetch_add(1));
    auto add = [&](size_t element, const GameInputElement& e, int32_t use) {
        const int32_t kind = HostGameInputControl::KindOf(e.usagePage, use);
        if (kind == 0)
            return;
        auto c = std::make_unique<HostGameInputControl>();
        // A plain back pointer, so the device must keep its address; the manager moves only the
        // unique_ptr, never the device itself.
        c->device = this;
        c->element = element;
        c->kind = kind;
        c->usagePage = e.usagePage;
        c->usage = use;
        c->logicalMin = e.logicalMin;
        c->logicalMax = e.logicalMax;
        c->minValue = IsAxisKind(kind) ? -1 : 0;
        c->maxValue = 1;
        // Equal kinds keep the elements' order.
        auto at = std::find_if(controls.begin(), controls.end(), [&](const auto& o) { return o->kind > kind; });
        controls.insert(at, std::move(c));
    };
    for (size_t i = 0; i < info.elements.size(); ++i) {
        const GameInputElement& e = info.elements[i];
        // The four controls of a hat share one element index, so a single raw value later updates
        // them all. The order of this list does not matter, since add sorts by kind.
        if (e.usagePage == usage::kGenericDesktopPage && e.usage == usage::kHatSwitch) {
            for (int32_t use : {usage::kDpadUp, usage::kDpadDown, usage::kDpadRight, usage::kDpadLeft})
                add(i, e, use);
        } else {
            add(i, e, e.usage);
        }
    }
    // Numbering waits until all controls are in place, as a later element may be inserted ahead of
    // earlier ones. The number counts across kinds: two axes and a button become AXIS_0, AXIS_1
    // and BUTTON_2.
    for (size_t i = 0; i < controls.size(); ++i) {
        HostGameInputControl& c = *controls[i];
        c.index = int32_t(i);
        c.idText = (IsAxisKind(c.kind) ? "AXIS_" : "BUTTON_") + std::to_string(i);
    }
}

void HostGameInputDevice::SetEnabled(bool on)
{
    // Has no effect before TakeArrivals attaches the device or after DeviceRemoved detaches it.
    if (!attached)
        return;
    enabled = on;
}

void HostGameInputDevice::ElementValue(size_t element, int32_t raw)
{
    if (!enabled)
        return;
    for (auto& c : controls) {
        if (c->element != element)
            continue;
        // Set by every report, even one that converts to the same value; of several reports in a
        // frame only the last conversion is published.
        c->changed = true;
        c->latestValue = c->Convert(raw);
    }
}

std::vector<HostGameInputControl*> HostGameInputDevice::Publish()
{
    std::vector<HostGameInputControl*> changed;
    for (auto& c : controls) {
        if (!c->changed)
            continue;
        c->changed = false;
        c->value = c->latestValue;
        changed.push_back(c.get());
    }
    if (Caching() && sampleInterval == 0)
        RecordSample();
    return changed;
}

bool HostGameInputDevice::StartCaching(uint32_t rows, const std::vector<std::string>& ids)
{
    StopCaching();
    // The ids are resolved into a local list first, so an unknown id returns with cached_ still
    // empty.
    std::vector<HostGameInputControl*> chosen;
    for (const std::string& want : ids) {
        auto it = std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c->idText == want; });
        if (it == controls.end())
            return false;
        chosen.push_back(it->get());
    }
    if (chosen.empty() || rows == 0)
        return false;
    cached_ = std::move(chosen);
    rows_ = rows;
    samples_.assign(size_t(rows_) * cached_.size(), 0.0);
    for (size_t i = 0; i < cached_.size(); ++i)
        cached_[i]->sampleColumn = int32_t(i);
    return true;
}

void HostGameInputDevice::StopCaching()
{
    for (HostGameInputControl* c : cached_)
        c->sampleColumn = -1;
    cached_.clear();
    samples_.clear();
    rows_ = 0;
    recorded_ = 0;
}

void HostGameInputDevice::RecordSample()
{
    if (cached_.empty())
        return;
    const size_t columns = cached_.size();
    uint32_t row = recorded_;
    // With 3 rows of 2 columns, a full buffer moves its last 4 values down by 2 and the new sample
    // overwrites row 2.
    if (recorded_ >= rows_) {
        // Full: the oldest sample goes.
        std::move(samples_.begin() + ptrdiff_t(columns), samples_.end(), samples_.begin());
        row = rows_ - 1;
    }
    for (HostGameInputControl* c : cached_)
        samples_[size_t(row) * columns + size_t(c->sampleColumn)] = c->latestValue;
    // Keeps counting past rows_, which is how a full buffer is recognised; TakeSamples caps the
    // count.
    ++recorded_;
}

uint32_t HostGameInputDevice::TakeSamples(std::vector<double>* out)
{
    out->clear();
    if (cached_.empty())
        return 0;
    const uint32_t n = std::min(recorded_, rows_);
    recorded_ = 0;
    out->assign(samples_.begin(), samples_.begin() + ptrdiff_t(size_t(n) * cached_.size()));
    std::fill(samples_.begin(), samples_.end(), 0.0);
    return n;
}

HostGameInputManager::HostGameInputManager(std::unique_ptr<GameInputSource> source) : source_(std::move(source)) {}

HostGameInputManager::~HostGameInputManager() = default;

void HostGameInputManager::Collect()
{
    if (source_)
        source_->Poll(*this);
}

std::vector<HostGameInputDevice*> HostGameInputManager::TakeArrivals()
{
    std::vector<HostGameInputDevice*> arrived;
    for (auto& d : pendingAdded_) {
        // From here on the device can be enabled and its removal is announced.
        d->attached = true;
        arrived.push_back(d.get());
        devices.push_back(std::move(d));
    }
    pendingAdded_.clear();
    return arrived;
}

std::vector<std::unique_ptr<HostGameInputDevice>> HostGameInputManager::TakeRemovals()
{
    std::vector<std::unique_ptr<HostGameInputDevice>> removed;
    // These raw pointers stay valid while they wait because devices still owns the objects;
    // ownership passes to the caller here.
    for (HostGameInputDevice* gone : pendingRemoved_) {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.get() == gone; });
        if (it == devices.end())
            continue;
        removed.push_back(std::move(*it));
        devices.erase(it);
    }
    pendingRemoved_.clear();
    return removed;
}

void HostGameInputManager::DeviceArrived(const GameInputDeviceInfo& info)
{
    pendingAdded_.push_back(std::make_unique<HostGameInputDevice>(info));
}

void HostGameInputManager::DeviceRemoved(uint64_t handle)
{
    // A device that goes before it was announced is never announced: scripts would otherwise
    // list it for good.
    auto pending = std::find_if(pendingAdded_.begin(), pendingAdded_.end(),
                                [&](const auto& d) { return d->handle == handle; });
    if (pending != pendingAdded_.end()) {
        pendingAdded_.erase(pending);
        return;
    }
    for (auto& d : devices) {
        if (d->handle != handle || !d->attached)
            continue;
        // Must precede clearing attached, since SetEnabled ignores a detached device and would
        // leave it enabled.
        d->SetEnabled(false);
        d->attached = false;
        pendingRemoved_.push_back(d.get());
        return;
    }
}

void HostGameInputManager::ElementValue(uint64_t handle, size_t element, int32_t value)
{
    // Devices still waiting in pendingAdded_ are not searched, so values reported before their
    // announcement are dropped.
    for (auto& d : devices)
        if (d->handle == handle)
            d->ElementValue(element, value);
}
