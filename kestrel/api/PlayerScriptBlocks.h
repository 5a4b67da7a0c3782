// The machine's side of the added script blocks: the ones registered so far, in order.
#pragma once

#include <vector>

#include "kestrel/api/PlayerScriptBlock.h"

namespace kestrel_api {

std::vector<const PlayerScriptBlock*> AddedPlayerScriptBlocks();

}  // namespace kestrel_api
