#pragma once
// A headless player whose add-in products live in the case's folders, checked against the
// case's own authority.
#include <memory>

#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/player/HeadlessPlayer.h"

class ProductPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    std::unique_ptr<PlatformProductManager> CreatePlatformProductManager() override
    {
        return std::make_unique<MacProductManager>(folders, options);
    }
    ProductFolders folders;
    CodeSignOptions options;
};
