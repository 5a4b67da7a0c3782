#pragma once
// The SharedObject class of ActionScript 1 and 2: local shared objects (getLocal, data, flush,
// getSize, clear, close, onStatus, deleteAll and getDiskUsage) stored as files under the
// player's storage folder, written when flushed and when the interpreter goes.
#include <cstdint>
#include <memory>
#include <string>

class SharedObjectHome;
class SharedObjectList;

namespace avm1 {

class Interpreter;

// Where the interpreter's shared objects are stored: the player's storage folder unless set
// (tests give their scratch folder). `movieUrl` stands for the movie's URL for code that runs
// outside any timeline. Set before the first getLocal.
void SetSharedObjectStorage(Interpreter& in, const std::string& storageFolder, const std::string& movieUrl = "");
// The player's shared objects, which its ActionScript 3 opens too: a stored object open in
// both languages is one record. Unless given, the interpreter keeps its own. Set before the
// first getLocal.
void SetSharedObjectHome(Interpreter& in, std::shared_ptr<SharedObjectHome> home);
// The interpreter's live shared objects (made on first use).
SharedObjectList& SharedObjectsOf(Interpreter& in);

namespace natives {
// The native table's class of shared objects.
constexpr int32_t kSharedObjectClass = 2106;
void InstallSharedObject(Interpreter& in);
}  // namespace natives

}  // namespace avm1
