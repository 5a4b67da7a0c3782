#pragma once
// The core's product manager of one named add-in product, behind the script classes of both
// languages: it refuses a name that is not 1 to 31 ASCII letters and digits (every operation
// then answers false or nothing), refuses to launch the e-book reader's products, and asks the
// desktop's side (PlatformProductManager) for the rest. The products of the player's own data
// folder are meant, where a download installs them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/player/PlatformProductManager.h"

class CorePlayer;

class ProductManager {
public:
    ProductManager(CorePlayer* player, std::string name);
    // For a player that gives its own desktop side (null: no products).
    ProductManager(std::unique_ptr<PlatformProductManager> platform, std::string name);

    const std::string& name() const { return name_; }
    bool IsValid() const { return valid_; }

    bool IsRunning();
    bool IsInstalled();
    // Empty when it is not installed or tells no version.
    std::string InstalledVersion();
    // parameters null: none.
    bool Launch(const char* parameters);
    // The end of a download: its digest document, then its package (a ProductInstallResult).
    int32_t SaveDigest(const uint8_t* bytes, size_t length);
    int32_t Install(const uint8_t* bytes, size_t length);
    // Whether the system the movie names may take the player's upgrade, with the installer
    // product that does it, and where the version document of that upgrade is.
    bool CheckSelfUpgrade(const std::string& osVersion, std::string* installer);
    std::string SelfUpgradeVersionURL();

private:
    PlatformProductManager* Platform() const { return valid_ ? platform_.get() : nullptr; }

    std::unique_ptr<PlatformProductManager> platform_;
    std::string name_;
    bool valid_;
};
