/*
 * Keeps the process-wide list of added script blocks and the one Stage3D provider, with a single
 * mutex around each read and write of either. The list stores pointers, not copies, so a block
 * must outlive its readers. Readers get a snapshot in the order of adding, and a block added later
 * is missing from it.
 */
#include "kestrel/api/PlayerScriptBlock.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kestrel/api/PlayerScriptBlocks.h"

namespace kestrel_api {

namespace {

// Made on the first call, so a registration during another source file's static initialization
// still finds a constructed lock.
std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<const PlayerScriptBlock*>& Blocks()
{
    static std::vector<const PlayerScriptBlock*> blocks;
    return blocks;
}

Stage3DProvider* g_stage3DProvider = nullptr;

}  // namespace

void AddPlayerScriptBlock(const PlayerScriptBlock* block)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    std::vector<const PlayerScriptBlock*>& blocks = Blocks();
    // Compared by address: adding A, B, A leaves A, B, but equal tables at two addresses both
    // stay.
    if (std::find(blocks.begin(), blocks.end(), block) == blocks.end())
        blocks.push_back(block);
}

std::vector<const PlayerScriptBlock*> AddedPlayerScriptBlocks()
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    // Copied before the lock is released, so the caller can walk the result while others add.
    return Blocks();
}

void SetStage3DProvider(Stage3DProvider* provider)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    // Replaces an earlier provider without deleting it; null leaves none set.
    g_stage3DProvider = provider;
}

Stage3DProvider* GetStage3DProvider()
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    return g_stage3DProvider;
}

}  // namespace kestrel_api
