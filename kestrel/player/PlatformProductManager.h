#pragma once
// What the product manager of both script languages asks of the desktop about the maker's
// add-in products: whether one is installed or running, its version, launching it, installing a
// downloaded package and its digest, and the player's own upgrade. The player core makes the
// platform's (CorePlayer::CreatePlatformProductManager); a player without one has no products.
// Every operation takes a name that IsValidProductName accepted; the platform refuses others.
#include <cstddef>
#include <cstdint>
#include <string>

// 1 to 31 ASCII letters and digits: a product name is part of every path made from it.
bool IsValidProductName(const std::string& name);

// The two products that are never launched from a movie (the e-book reader's).
bool IsLaunchRefusedProduct(const std::string& name);

// What an installation answers.
enum ProductInstallResult : int32_t {
    kProductInstalled = 0,
    kProductInstallFailed = 3,
    kProductSignatureInvalid = 6,
};

class PlatformProductManager {
public:
    virtual ~PlatformProductManager() = default;

    virtual bool IsProductRunning(const std::string& name) = 0;
    // addIns picks the machine's add-in folder rather than the player's own data folder.
    virtual bool IsProductInstalled(const std::string& name, bool addIns) = 0;
    // Empty when it cannot be found out.
    virtual std::string GetInstalledProductVersion(const std::string& name, bool addIns) = 0;
    // parameters null: no arguments.
    virtual bool LaunchProduct(const std::string& name, const char* parameters, bool addIns) = 0;
    // The downloaded package as signed: a ProductInstallResult.
    virtual int32_t InstallProduct(const std::string& name, const uint8_t* bytes, size_t length, bool addIns) = 0;
    // Keeps the downloaded digest document beside the product: 0, or 3 when it could not.
    virtual int32_t SaveProductDigest(const std::string& name, const uint8_t* bytes, size_t length) = 0;
    // Whether the system the movie names may take the player's upgrade, and the name of the
    // installer product that does it (empty when not).
    virtual bool CheckSelfUpgrade(const std::string& osVersion, std::string* installer) = 0;
    virtual std::string GetSelfUpgradeVersionURL() = 0;
};
