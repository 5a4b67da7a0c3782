/*
 * Makes three passes over shortened copies of the names, strictest test first, so that a loose
 * match early in the list cannot beat an exact one further down.
 */
#include "kestrel/media/microphone/KitCaptureDeviceChoice.h"

#include <algorithm>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The length must not exceed either string's size.
bool EqualIgnoringCase(const std::string& a, const std::string& b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

} // namespace

std::string ChooseKitCaptureDevice(const std::vector<std::string>& all, const std::string& microphoneName)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size() && i < kKitDeviceNames; ++i)
        names.push_back(all[i].substr(0, kKitDeviceNameBytes - 1));
    for (const std::string& n : names)
        if (n.size() == microphoneName.size() && EqualIgnoringCase(n, microphoneName, n.size()))
            return n;
    // Case counts in this pass, and an empty microphone name is found in the first name listed.
    for (const std::string& n : names)
        if (n.find(microphoneName) != std::string::npos)
            return n;
    // Either name may be the shorter: "USB Mic" matches "usb mic (2)" on its first 7 bytes.
    for (const std::string& n : names)
        if (EqualIgnoringCase(n, microphoneName, std::min(n.size(), microphoneName.size())))
            return n;
    return std::string();
}
