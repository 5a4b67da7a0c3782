#pragma once
// The SharedObject class of ActionScript 1 and 2: local shared objects (getLocal, data, flush,
// getSize, clear, close, onStatus, deleteAll and getDiskUsage) stored as files under the
// player's storage folder, written when flushed and when the interpreter goes.
#include <string>

class SharedObjectList;

namespace avm1 {

class Interpreter;

// Where the interpreter's shared objects are stored: the player's storage folder unless set
// (tests give their scratch folder). `movieUrl` stands for the movie's URL for code that runs
// outside any timeline. Set before the first getLocal.
void SetSharedObjectStorage(Interpreter& in, const std::string& storageFolder, const std::string& movieUrl = "");
// The interpreter's live shared objects (made on first use).
SharedObjectList& SharedObjectsOf(Interpreter& in);

namespace natives {
void InstallSharedObject(Interpreter& in);
}  // namespace natives

}  // namespace avm1
