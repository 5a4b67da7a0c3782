#pragma once
// The signed-library cache's platform: the user's caches folder, the random device, and the
// cache folder's recount and index listing.
#include "kestrel/net/storage/AssetCache.h"

class MacFileManager;

AssetCachePlatform MakeAssetCachePlatform(const MacFileManager& files);
