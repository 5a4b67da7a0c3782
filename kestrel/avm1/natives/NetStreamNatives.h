#pragma once
// NetConnection and NetStream of ActionScript 1 and 2 (natives in NetStreamNatives.cpp).
#include <cstdint>
#include <string>

class NetConnection;
class NetStream;
class SObject;

namespace avm1 {

class Interpreter;
class ScriptAtom;
class ScriptObject;
struct NativeCall;

namespace natives {

// The native table's classes of connections and streams.
constexpr int32_t kNetConnectionClass = 2100;
constexpr int32_t kNetStreamClass = 2101;

void InstallNetConnection(Interpreter& in);
void InstallNetStream(Interpreter& in);
// The streams' one command procedure, (2101, 202): (stream, command name, null, values...).
ScriptAtom NetStreamCommand(NativeCall& c);
// Video.attachVideo with a NetStream: the stream's frames are decoded onto the video's node
// from now on. False when `source` is no NetStream.
bool AttachNetStreamToVideo(ScriptObject* source, SObject* node);
// The stream engine behind a NetStream object, or null.
NetStream* NetStreamOfObject(ScriptObject* object);
// The connection behind a NetConnection object and the URI it was connected with, or null.
NetConnection* NetConnectionOfObject(ScriptObject* object, std::string* uri);

}  // namespace natives
}  // namespace avm1
