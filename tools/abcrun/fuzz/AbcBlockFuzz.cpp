// libFuzzer target of the script block reader and the verifier: each input is one block, read
// and defined in a domain of its own; a block that reads runs its main script's initializer,
// each method verified as it is first called, under a time limit of half a second.
#include <cstddef>
#include <cstdint>

#include "tools/abcrun/fuzz/FuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    abcrun::World& world = abcrun::FuzzWorld();
    abcrun::RunLimited(0.5, [&] { world.runBlockAlone(data, size); });
    return 0;
}
