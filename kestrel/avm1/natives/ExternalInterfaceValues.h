#pragma once
// The script side of kestrel.external.ExternalInterface: call, addCallback and the conversions
// of movie values to and from what the container exchanges.
namespace avm1 {
class Interpreter;
class ScriptObject;
namespace natives::externalinterface {

// Defines the statics on the class object `cls`, whose bridge natives they call.
void InstallValueStatics(Interpreter& in, ScriptObject* cls);

} // namespace natives::externalinterface
} // namespace avm1
