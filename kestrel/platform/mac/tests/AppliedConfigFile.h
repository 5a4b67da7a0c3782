#pragma once
// A configuration file of the lines, in a scratch folder, read the way the player reads its
// files at start and applied to the record.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/ConfiguredGlobals.h"

inline void ApplyConfigFile(ConfigFileKind kind, const std::string& lines, PlatformGlobals& globals)
{
    kestrel::testing::ScratchFolder dir;
    const std::string path = dir / (kind == ConfigFileKind::kAdministrator ? "qws.cfg" : "qw.cfg");
    std::ofstream(path, std::ios::binary) << lines;
    ConfigurationValues values;
    ASSERT_TRUE(values.ReadFile(kind, path));
    ApplyConfigurationValues(values, globals);
}
