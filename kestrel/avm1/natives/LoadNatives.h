#pragma once
// Loading and sending for the XML and LoadVars classes, and the MovieClipLoader class.
#include <string>

#include "kestrel/avm1/object/NativeCall.h"

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace natives {

// load, send, sendAndLoad, addRequestHeader, getBytesLoaded and getBytesTotal on a prototype.
void InstallDataLoading(Interpreter& in, ScriptObject* proto);
// load (0), send (1) or sendAndLoad (2) of the receiver's data, the first indexes of class 301.
ScriptAtom LoadData(NativeCall& c, int kind);
// The object's enumerable members as URL-encoded "name=value" pairs joined by "&", in
// enumeration order. A clip's variables (`ofClip`) leave out the names that begin with "$".
std::string EncodeVariables(Interpreter& in, ScriptObject* o, bool ofClip = false);
void InstallClipLoader(Interpreter& in);
// The global addRequestHeader and clearRequestHeaders, which keep a list on the global object.
void InstallRequestHeaderGlobals(Interpreter& in);

}  // namespace natives
}  // namespace avm1
