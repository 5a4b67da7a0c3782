#pragma once
// Which of the system's capture devices the duplex kit's input opens for a microphone: the kit
// lists devices by name, so the microphone's device name is looked for among at most the
// first kKitDeviceNames names, each cut to kKitDeviceNameBytes - 1 bytes, in this order of
// preference: a name equal to it ignoring ASCII case; a name that contains it; a name that
// equals it ignoring ASCII case over the shorter of the two lengths (the names are already
// UTF-8 here, the system's own text). Empty when none matches: the kit opens the system's
// default device.
#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kKitDeviceNames = 32;
constexpr size_t kKitDeviceNameBytes = 256;

std::string ChooseKitCaptureDevice(const std::vector<std::string>& names, const std::string& microphoneName);
