#pragma once
// The process's configuration files, applied to the record every player shares.
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/player/PlatformGlobals.h"

inline void ApplyProcessConfiguration(PlatformGlobals& globals) {
    ProcessConfiguration().ForEach(
        [&](const std::string& key, const std::string& value) { globals.ApplySetting(key.c_str(), value.c_str()); });
}
