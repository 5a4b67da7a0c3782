// The calls a player kept off the network refuses (networking mode 2): storing, and talking to
// other movies on the machine.
#pragma once

namespace corvex {
class MethodEnv;
}

namespace kestrel_api {

// Throws the security error that names the caller's URL and `operation` when the player runs
// without networking; returns otherwise.
void RequireNetworking(corvex::MethodEnv* env, const char* operation);

}  // namespace kestrel_api
