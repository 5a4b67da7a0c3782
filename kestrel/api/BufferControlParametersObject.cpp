#include "kestrel/api/BufferControlParametersObject.h"

#include <new>

#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

void HalyardBufferControlParametersObject::ctor(MethodEnv*, HalyardBufferControlParametersObject* self,
                                                double initialBufferTime, double playBufferTime) {
    delete self->parameters;
    self->parameters = new BufferControlParametersData(initialBufferTime, playBufferTime);
}

double HalyardBufferControlParametersObject::get_initialBufferTime(MethodEnv* env,
                                                                   HalyardBufferControlParametersObject* self) {
    return RecordOf(env, self).initialBufferTime;
}

void HalyardBufferControlParametersObject::set_initialBufferTime(MethodEnv* env,
                                                                 HalyardBufferControlParametersObject* self, double v) {
    RecordOf(env, self).initialBufferTime = v;
}

double HalyardBufferControlParametersObject::get_playBufferTime(MethodEnv* env,
                                                                HalyardBufferControlParametersObject* self) {
    return RecordOf(env, self).playBufferTime;
}

void HalyardBufferControlParametersObject::set_playBufferTime(MethodEnv* env,
                                                              HalyardBufferControlParametersObject* self, double v) {
    RecordOf(env, self).playBufferTime = v;
}

ClassClosure* HalyardBufferControlParametersClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(HalyardBufferControlParametersClass)))
        HalyardBufferControlParametersClass(cvtable);
}

HalyardBufferControlParametersObject* WrapBufferControlParameters(ClassClosure* cls,
                                                                  BufferControlParametersData* record) {
    return WrapSdkRecord<HalyardBufferControlParametersObject>(cls, record);
}

HalyardBufferControlParametersObject* CreateDefaultBufferControlParameters(ClassClosure* cls) {
    return WrapBufferControlParameters(cls, new BufferControlParametersData(2000, 30000));
}

}  // namespace kestrel_api
