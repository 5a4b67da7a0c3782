// A block of script classes that an area above the player API adds to every world, read
// after the player API's own block into the same domain (so its classes extend the API's),
// and the hooks such an area registers once per process, before the first machine boots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {
class MethodEnv;
class ScriptObject;
struct NativeClassInfo;
struct NativeMethodInfo;
}  // namespace corvex

namespace kestrel_api {

class StageObject;

// The generated tables of a kestrel_abc_block, as abcasm writes them.
struct PlayerScriptBlock {
    const char* const* versionedURIs;
    const uint8_t* abcData;
    size_t abcLength;
    uint32_t methodCount;
    uint32_t classCount;
    const corvex::NativeMethodInfo* methodEntries;
    const corvex::NativeClassInfo* classEntries;
};

// What the stage asks of the area that serves its GPU layers.
class Stage3DProvider {
public:
    virtual ~Stage3DProvider() = default;
    // The stage's list of GPU layers (a Vector), made once per stage by the getter.
    virtual corvex::ScriptObject* CreateStage3Ds(corvex::MethodEnv* env, StageObject* stage) = 0;
};

// Each added once; the provider is not owned and lives as long as the process.
void AddPlayerScriptBlock(const PlayerScriptBlock* block);
void SetStage3DProvider(Stage3DProvider* provider);
Stage3DProvider* GetStage3DProvider();

}  // namespace kestrel_api
