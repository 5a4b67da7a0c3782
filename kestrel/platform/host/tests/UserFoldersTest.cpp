// The player's folders follow the XDG variables, read afresh on every call.
#include <gtest/gtest.h>

#include <string>

#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/UserFolders.h"

using kestrel::testing::ScopedVariable;

// HOME is pinned for the whole case because the fallback path is built on it, while each
// XDG_DATA_HOME value has its own block, so its guard is gone before the next one is made.
TEST(UserFolders, StorageFollowsTheDataHome) {
    ScopedVariable home("HOME", "/home/someone");
    {
        ScopedVariable data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ("/srv/data", UserDataFolder());
        EXPECT_EQ("/srv/data/Tallowick/Kestrel Player", PlayerStorageFolder());
    }
    {
        // A relative data home does not count.
        ScopedVariable data("XDG_DATA_HOME", "relative");
        EXPECT_EQ("/home/someone/.local/share", UserDataFolder());
    }
    ScopedVariable data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ("/home/someone/.local/share/Tallowick/Kestrel Player", PlayerStorageFolder());
    EXPECT_EQ("/home/someone", UserHomeFolder());
}

TEST(UserFolders, TheMachinesConfigurationFolder) {
    {
        // Of a colon-separated list the first folder wins: /opt/conf gets the Tallowick folder
        // appended and /etc/xdg is passed over.
        ScopedVariable dirs("XDG_CONFIG_DIRS", "/opt/conf:/etc/xdg");
        EXPECT_EQ("/opt/conf/Tallowick", SystemConfigurationFolder());
    }
    ScopedVariable dirs("XDG_CONFIG_DIRS", nullptr);
    EXPECT_EQ("/etc/xdg/Tallowick", SystemConfigurationFolder());
}
