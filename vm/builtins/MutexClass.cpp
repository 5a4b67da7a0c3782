/*
 * Connects the script classes Mutex and Condition to their native objects. Each class object
 * passes its createInstance to the base class, which yields an instance with no shared state; the
 * ctor native then builds that state, after checking that the core supports workers. The lock,
 * wait and notify natives forward to the instance, where ownership is checked and script errors
 * are thrown.
 */
#include "vm/builtins/MutexClass.h"

#include <new>

#include "vm/builtins/MutexObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// ---- Mutex

MutexClass::MutexClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* MutexClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(MutexClass))) MutexClass(cvtable);
}

// Leaves the object's state null. MutexObject::wrapperFor depends on this: it makes instances
// through the class's creator and attaches an existing state without running ctor.
ScriptObject* MutexClass::createInstance(ClassClosure* cls) {
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(MutexObject)))
        MutexObject(cls->ivtable(), cls->prototypePtr());
}

bool MutexClass::get_isSupported(MethodEnv* env, MutexClass*) { return env->core()->workersSupported; }

void MutexClass::ctor(MethodEnv* env, MutexObject* self) {
    // Checked before construct, so no shared state is made when workers are off.
    if (!env->core()->workersSupported) env->toplevel()->throwError(ErrorId::kMutexInitFailed);
    self->construct();
}

void MutexClass::lock(MethodEnv*, MutexObject* self) { self->lock(); }
bool MutexClass::tryLock(MethodEnv*, MutexObject* self) { return self->tryLock(); }
void MutexClass::unlock(MethodEnv*, MutexObject* self) { self->unlock(); }

// ---- Condition

ConditionClass::ConditionClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* ConditionClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(ConditionClass))) ConditionClass(cvtable);
}

ScriptObject* ConditionClass::createInstance(ClassClosure* cls) {
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(ConditionObject)))
        ConditionObject(cls->ivtable(), cls->prototypePtr());
}

bool ConditionClass::get_isSupported(MethodEnv* env, ConditionClass*) { return env->core()->workersSupported; }

// The worker check comes first, so a null mutex without worker support gives the support error;
// with support, construct rejects it.
void ConditionClass::ctor(MethodEnv* env, ConditionObject* self, MutexObject* mutex) {
    if (!env->core()->workersSupported) env->toplevel()->throwError(ErrorId::kConditionInitFailed);
    self->construct(mutex);
}

MutexObject* ConditionClass::get_mutex(MethodEnv*, ConditionObject* self) { return self->mutex(); }
bool ConditionClass::wait(MethodEnv*, ConditionObject* self, double timeout) { return self->wait(timeout); }
void ConditionClass::notify(MethodEnv*, ConditionObject* self) { self->notify(); }
void ConditionClass::notifyAll(MethodEnv*, ConditionObject* self) { self->notifyAll(); }

}  // namespace corvex
