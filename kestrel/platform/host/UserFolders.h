#pragma once
// The player's folders in the user's home: what it stores for the user (shared objects, the
// per-domain settings, logs) lives in the XDG data folder.
#include <string>

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty without a home.
// Read from the environment on every call.
std::string UserDataFolder();
// The player's storage folder: "Tallowick/Kestrel Player" below the user's data folder; empty
// when there is none. Not created here.
std::string PlayerStorageFolder();
// The machine's configuration folder of the player: "Tallowick" below the first of
// $XDG_CONFIG_DIRS (/etc/xdg when unset).
std::string SystemConfigurationFolder();
// The user's home folder ($HOME, else the password database's); empty without one.
std::string UserHomeFolder();
// A local file URL's path in the form the player's stored files are named by: the first ':'
// becomes "_VOL:" (the volume marker of the player's file manager). Changed in place; always
// true.
bool ToStoragePath(std::string* path);
