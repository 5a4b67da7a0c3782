/*
 * Maps camera index strings to devices and makes a platform camera for a device on demand. Lookups
 * go through GetOrCreate, which fills the device table while it is empty, and then search the list
 * of made cameras; Rescan pairs a new enumeration with the old table by unique id. The table, the
 * list and the owned cameras change together under one recursive lock.
 */
#include "kestrel/platform/host/CameraDeviceList.h"

#include <cstdlib>
#include <cstring>

namespace {

// The leading decimal number of an index string (an optional "-" and digits; else 0).
int64_t LeadingNumber(const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t n = 0;
    // The cap of 2^40 keeps n * 10 within 64 bits however many digits follow. "12ab" gives 12,
    // while "" and "ab" give 0.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        n = std::min<int64_t>(n * 10 + (s[i] - '0'), int64_t(1) << 40);
    return negative ? -n : n;
}

}  // namespace

CameraSourceList CameraDeviceList::EnumerateSystem()
{
    CameraSourceList list = EnumerateV4l2Cameras();
    const char* pattern = std::getenv("KESTREL_TEST_PATTERN_CAMERA");
    if (list.empty() && pattern && std::strcmp(pattern, "1") == 0)
        list.push_back(MakeTestPatternCamera("Test Pattern", "test-pattern"));
    return list;
}

CameraDeviceList& CameraDeviceList::Shared()
{
    static CameraDeviceList shared;
    return shared;
}

CameraDeviceList::CameraDeviceList(Enumerator enumerate) : enumerate_(std::move(enumerate)) {}

CameraDeviceList::~CameraDeviceList()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The raw camera pointers in the list and the table go before the cameras they point to.
    list_.clear();
    devices_.clear();
    owned_.clear();
}

void CameraDeviceList::Enumerate(std::vector<Device>* out)
{
    out->clear();
    if (!enumerate_)
        return;
    for (auto& source : enumerate_())
        if (source)
            out->push_back(Device{std::shared_ptr<CameraCaptureSource>(std::move(source)), nullptr});
}

void CameraDeviceList::GetOrCreate(const std::string& index)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const int64_t n = LeadingNumber(index);
    // While no device was found the system is asked again at each lookup: a camera plugged
    // in since is found without a rescan.
    if (devices_.empty()) {
        Enumerate(&devices_);
        // The nested calls find the table filled, so they do not enumerate again; each makes the
        // camera of one device. They take the lock a second time, which is why it must be
        // recursive.
        for (size_t i = 0; i < devices_.size(); ++i)
            GetOrCreate(std::to_string(i));
    }
    if (devices_.empty())
        return;
    if (n >= 0 && uint64_t(n) < devices_.size()) {
        Device& d = devices_[size_t(n)];
        if (!d.camera) {
            owned_.push_back(std::make_unique<HostPlatformCamera>(std::to_string(n), d.source));
            d.camera = owned_.back().get();
            list_.insert(list_.begin(), d.camera);
            ++count_;
        }
    } else {
        outOfRange_ = true;
    }
}

CoreCamera* CameraDeviceList::FindCamera(const std::string& index)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    GetOrCreate(index);
    // The number is parsed leniently, but here the whole string must match: "1x" can make the
    // camera of device 1, yet is not found under "1".
    for (HostPlatformCamera* c : list_)
        if (c->Core()->Index() == index)
            return c->Core();
    return nullptr;
}

std::vector<CoreCamera*> CameraDeviceList::ListedCameras()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A number past the table's end: the call is made to fill an empty table, not to pick a
    // device.
    GetOrCreate("999999");
    std::vector<CoreCamera*> cores;
    for (HostPlatformCamera* c : list_)
        cores.push_back(c->Core());
    return cores;
}

std::vector<HostPlatformCamera*> CameraDeviceList::Cameras()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return list_;
}

void CameraDeviceList::Rescan()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    outOfRange_ = false;
    count_ = 0;
    GetOrCreate("999999");
    std::vector<Device> fresh;
    Enumerate(&fresh);
    std::vector<HostPlatformCamera*> kept;
    for (Device& old : devices_) {
        bool found = false;
        for (Device& now : fresh) {
            // An entry that already has a camera is skipped, so two old cameras with the same id
            // never share one device.
            if (old.source && now.source && old.source->UniqueId() == now.source->UniqueId() && !now.camera) {
                // The device is still there: its platform camera and running source carry on.
                now.source = old.source;
                now.camera = old.camera;
                if (now.camera)
                    kept.push_back(now.camera);
                found = true;
                break;
            }
        }
        if (!found && old.camera)
            old.camera->Detach();
    }
    list_ = kept;
    devices_ = std::move(fresh);
}
