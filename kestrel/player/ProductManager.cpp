/*
 * Forwards questions about one named product to the desktop side. The product operations fetch
 * their pointer through Platform(), null for a refused name or an absent desktop side, so one test
 * covers both and yields the failure value. The self-upgrade calls test platform_ alone, as they
 * pass no name.
 */
#include "kestrel/player/ProductManager.h"

#include "kestrel/player/CorePlayer.h"

namespace {

// The products of the player's own data folder, not the machine's add-in folder.
constexpr bool kAddIns = false;

}  // namespace

ProductManager::ProductManager(CorePlayer* player, std::string name)
    : ProductManager(player ? player->CreatePlatformProductManager() : nullptr, std::move(name))
{
}

// valid_ is computed from the member, since the parameter has been moved from by then; this needs
// name_ declared before valid_.
ProductManager::ProductManager(std::unique_ptr<PlatformProductManager> platform, std::string name)
    : platform_(std::move(platform)), name_(std::move(name)), valid_(IsValidProductName(name_))
{
}

bool ProductManager::IsRunning()
{
    PlatformProductManager* p = Platform();
    return p && p->IsProductRunning(name_);
}

bool ProductManager::IsInstalled()
{
    PlatformProductManager* p = Platform();
    return p && p->IsProductInstalled(name_, kAddIns);
}

std::string ProductManager::InstalledVersion()
{
    PlatformProductManager* p = Platform();
    return p ? p->GetInstalledProductVersion(name_, kAddIns) : std::string();
}

bool ProductManager::Launch(const char* parameters)
{
    PlatformProductManager* p = Platform();
    // Only launching is refused here: such a product can still be queried and installed.
    return p && !IsLaunchRefusedProduct(name_) && p->LaunchProduct(name_, parameters, kAddIns);
}

int32_t ProductManager::SaveDigest(const uint8_t* bytes, size_t length)
{
    PlatformProductManager* p = Platform();
    return p ? p->SaveProductDigest(name_, bytes, length) : kProductInstallFailed;
}

int32_t ProductManager::Install(const uint8_t* bytes, size_t length)
{
    PlatformProductManager* p = Platform();
    return p ? p->InstallProduct(name_, bytes, length, kAddIns) : kProductInstallFailed;
}

// installer must not be null; without a desktop side it comes back empty, not with an old value.
bool ProductManager::CheckSelfUpgrade(const std::string& osVersion, std::string* installer)
{
    // The player's own upgrade, whatever product the manager names.
    installer->clear();
    return platform_ && platform_->CheckSelfUpgrade(osVersion, installer);
}

std::string ProductManager::SelfUpgradeVersionURL()
{
    return platform_ ? platform_->GetSelfUpgradeVersionURL() : std::string();
}
