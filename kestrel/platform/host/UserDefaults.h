#pragma once
// The user's own settings of the desktop player (what the user-defaults store holds on the
// desktop the player was first made for): string lists by key, kept in a key file under the
// XDG configuration folder.
#include <string>
#include <vector>

class UserDefaults {
public:
    // The store of this user: $XDG_CONFIG_HOME/kestrel-player/defaults.ini (or ~/.config/...).
    static std::string DefaultLocation();

    explicit UserDefaults(std::string file) : file_(std::move(file)) {}
    // An empty list when the key or the file is missing or unreadable.
    std::vector<std::string> StringArray(const std::string& key) const;
    // Written at once; false when the file could not be written.
    bool SetStringArray(const std::string& key, const std::vector<std::string>& values);

private:
    std::string file_;
};
