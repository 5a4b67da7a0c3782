// The class objects of Mutex and Condition: they make the native instances, and their
// static members are the natives that the builtin block binds to the classes' script
// members.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ConditionObject;
class MethodEnv;
class MutexObject;

class MutexClass : public ClassClosure {
public:
    explicit MutexClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    static ScriptObject* createInstance(ClassClosure* cls);

    static bool get_isSupported(MethodEnv* env, MutexClass* cls);
    // Error 1520 when the player runs no workers or the mutex cannot be made.
    static void ctor(MethodEnv* env, MutexObject* self);
    static void lock(MethodEnv* env, MutexObject* self);
    static bool tryLock(MethodEnv* env, MutexObject* self);
    static void unlock(MethodEnv* env, MutexObject* self);
};

class ConditionClass : public ClassClosure {
public:
    explicit ConditionClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    static ScriptObject* createInstance(ClassClosure* cls);

    static bool get_isSupported(MethodEnv* env, ConditionClass* cls);
    // Error 1519 when the player runs no workers; ArgumentError 2007 for a null mutex.
    static void ctor(MethodEnv* env, ConditionObject* self, MutexObject* mutex);
    static MutexObject* get_mutex(MethodEnv* env, ConditionObject* self);
    static bool wait(MethodEnv* env, ConditionObject* self, double timeout);
    static void notify(MethodEnv* env, ConditionObject* self);
    static void notifyAll(MethodEnv* env, ConditionObject* self);
};

}  // namespace corvex
