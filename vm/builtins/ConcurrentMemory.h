// Lock-free helpers for worker code on domain memory.
#pragma once

#include <cstdint>

namespace corvex {

class DomainEnv;
class MethodEnv;
class ScriptObject;
class Toplevel;

class ConcurrentMemory {
public:
    // Compare-and-exchange of the 32-bit word at address in env's domain memory: stores
    // newValue when the word equals expected; answers the word found. RangeError 1506
    // unless address is a multiple of 4 and the word lies inside the memory.
    static int32_t casi32(Toplevel* t, DomainEnv* env, int32_t address, int32_t expected, int32_t newValue);
    // A full memory fence.
    static void mfence();

    // The package functions as script calls them: the domain memory is that of the
    // calling code's domain (none outside a movie's code: RangeError 1506).
    static int32_t casi32(MethodEnv* env, ScriptObject* global, int32_t address, int32_t expected, int32_t newValue);
    static void mfence(MethodEnv* env, ScriptObject* global);
};

}  // namespace corvex
