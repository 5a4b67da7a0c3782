#pragma once
// The natives of kestrel.system.Security. They act for the player's root movie, whose code the
// machine runs: its sandbox type, and the grants of allowDomain and allowInsecureDomain.
#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

struct SecurityClass {
    static corvex::String* get_sandboxType(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    // The origin of the web page that hosts the player: null, as no page hosts this one.
    static corvex::String* get_pageDomain(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void allowDomain(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t restc, const corvex::Atom* restv);
    static void allowInsecureDomain(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t restc,
                                    const corvex::Atom* restv);
    static void loadPolicyFile(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* url);
    // The player's settings panel by its name; an unknown name shows the panel last shown.
    static void showSettings(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* panel);
};

}  // namespace kestrel_api
