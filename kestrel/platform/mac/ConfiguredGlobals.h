#pragma once
// The process's configuration files, applied to the record every player shares and to the
// levels of the diagnostic log categories.
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/platform/host/LogCategories.h"
#include "kestrel/player/PlatformGlobals.h"

inline void ApplyConfigurationValues(const ConfigurationValues& values, PlatformGlobals& globals) {
    values.ForEach([&](const std::string& key, const std::string& value) {
        if (key == "EnableKestrelProfilerFeature") CoreProfiler::ApplyProfilerFeature(value.c_str());
        globals.ApplySetting(key.c_str(), value.c_str());
    });
}

inline void ApplyProcessConfiguration(PlatformGlobals& globals) {
    ApplyConfigurationValues(ProcessConfiguration(), globals);
}
