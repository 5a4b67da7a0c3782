#pragma once
// The per-user telemetry switch: ".telemetry.cfg" (or "telemetry.cfg") in the
// home directory names the receiver and what to capture.
#include <cstdint>
#include <string>

#include "core/KestrelString.h"

struct TelemetryConfig {
    static constexpr int32_t kDefaultPort = 7934;
    static constexpr uint32_t kDefaultAllocationThreshold = 1024;

    bool stage3DCapture = false;
    bool displayObjectCapture = false;
    bool samplerEnabled = false;
    bool cpuCapture = false;
    bool scriptObjectAllocationTraces = false;
    bool allGCAllocationTraces = false;
    uint32_t gcAllocationTracesThreshold = kDefaultAllocationThreshold;
    // The player's own strings, as the record owns them.
    KestrelString host;
    int32_t port = kDefaultPort;
    KestrelString password;

    // Reads the file from the user's home folder ($HOME, else the password database's).
    void Load();
    // Reads ".telemetry.cfg" in directory, or "telemetry.cfg" when that
    // cannot be read; nothing for an empty directory.
    void LoadFromDirectory(const std::string& directory);
    // Applies the settings of a configuration text (any of its encodings).
    void Parse(const std::string& fileBytes);
    bool HasReceiver() const { return host.length > 0; }
    // Applies one key by its canonical spelling; null does nothing.
    void SetKey(const char* key, const char* value);
};
