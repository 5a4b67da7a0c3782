#pragma once
// The desktop's side of the maker's add-in products: where they live, how a downloaded package
// is checked, unpacked and made runnable, how a product is found, versioned, launched and seen
// running, and whether the player itself may be upgraded. A product counts as installed only
// when its files match its signed digest (CodeSignature.h). Programs are started with an
// argument vector, never through a shell; archives are unpacked by /usr/bin/unzip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DownloadCallback.h"
#include "kestrel/platform/mac/CodeSignature.h"
#include "kestrel/player/PlatformProductManager.h"

// The two folder families products live in.
struct ProductFolders {
    // The machine's add-in folder: "Orvane/Kestrel Player/AddIns" in its Applications folder.
    std::string addIns;
    // The player's own data folder, below which the legacy products live in
    // "www.tallowick.info/bin".
    std::string data;
};
// The folders of a player with these globals (its settings folder, else the storage folder).
ProductFolders ProductFoldersOf(const PlatformGlobals* globals);

// A parameter string as the product's arguments: split at spaces and tabs; an argument that
// begins with a double quote runs to the next one (quotes dropped, spaces kept), a quote inside
// an unquoted argument is an ordinary character, an unterminated quoted one runs to the end.
std::vector<std::string> SplitLaunchArguments(const std::string& parameters);

// A resource of a classic resource-fork file: false when the file, the type or the id is
// missing or the file is cut short.
bool ReadProductResource(const std::string& companionPath, uint32_t type, uint16_t id, std::vector<uint8_t>* out);
// The product's "_rsrc" companion: 0, or 3 when it could not be written.
int32_t WriteProductResourceFork(const std::string& productPath, const uint8_t* bytes, size_t length);
// The zip archive a plain product may carry in its companion ('data' 128).
bool GetProductArchiveFromResource(const std::string& productPath, std::vector<uint8_t>* out);
// The short version string of a 'vers' resource as a dotted version: "2.5 r3" gives "2.5.3.0".
std::string ProductVersionFromShortVersion(const std::string& shortVersion);
// The CFBundleVersion of a bundle's information list; empty when it has none.
std::string BundleVersion(const std::string& bundlePath);

class MacProductManager : public PlatformProductManager {
public:
    MacProductManager(ProductFolders folders, CodeSignOptions options);

    // family folder / name / name + suffix; empty for a name IsValidProductName refuses.
    std::string ProductPath(const std::string& name, bool addIns, const char* suffix = "") const;
    // The data folder's legacy product file, where the downloaded digest is kept beside it.
    std::string LegacyProductPath(const std::string& name) const;

    bool IsProductRunning(const std::string& name) override;
    bool IsProductInstalled(const std::string& name, bool addIns) override;
    std::string GetInstalledProductVersion(const std::string& name, bool addIns) override;
    bool LaunchProduct(const std::string& name, const char* parameters, bool addIns) override;
    int32_t InstallProduct(const std::string& name, const uint8_t* bytes, size_t length, bool addIns) override;
    int32_t SaveProductDigest(const std::string& name, const uint8_t* bytes, size_t length) override;
    bool CheckSelfUpgrade(const std::string& osVersion, std::string* installer) override;
    std::string GetSelfUpgradeVersionURL() override;

    std::string GetProductVersionFromResource(const std::string& name) const;

private:
    ProductFolders folders_;
    CodeSignOptions options_;
};

// The install and signature steps of the product manager's download callback: the target is the
// core's ProductManager of the product downloaded. Installed for the process by
// InstallProductPackageSteps with the options of its configuration.
class ProductPackageSteps : public AddInPackageSteps {
public:
    explicit ProductPackageSteps(CodeSignOptions options) : options_(std::move(options)) {}
    // A ProductInstallResult; 3 without a target.
    int32_t InstallPackage(void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner* owner) override;
    // 0 when the data is signed by the trust certificate, else 6.
    int32_t VerifyPackageSignature(void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner* owner) override;

private:
    CodeSignOptions options_;
};
void InstallProductPackageSteps(const CodeSignOptions& options);
