#pragma once
// The signed-library cache's platform: the user's caches folder, the random device, and the
// cache folder's recount and index listing.
#include "kestrel/net/storage/AssetCache.h"

class CorePlayer;
class MacFileManager;

AssetCachePlatform MakeAssetCachePlatform(const MacFileManager& files);
// The player's limits now: the process's configuration files and the user's settings of the
// player (null, or a player without settings: the settings' default).
AssetCacheLimits PlayerAssetCacheLimits(CorePlayer* player);
