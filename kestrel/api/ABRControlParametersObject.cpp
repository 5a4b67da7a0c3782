#include "kestrel/api/ABRControlParametersObject.h"

#include <new>

#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

void HalyardABRControlParametersObject::ctor(MethodEnv*, HalyardABRControlParametersObject* self,
                                             uint32_t initialBitRate, uint32_t minBitRate, uint32_t maxBitRate,
                                             int32_t policy, uint32_t minTrickPlayBitRate,
                                             uint32_t maxTrickPlayBitRate, uint32_t maxTrickPlayBandwidthUsage,
                                             double maxPlayoutRate) {
    delete self->parameters;
    self->parameters = new ABRControlParametersData(initialBitRate, minBitRate, maxBitRate, policy, minTrickPlayBitRate,
                                                    maxTrickPlayBitRate, maxTrickPlayBandwidthUsage, maxPlayoutRate);
}

#define KESTREL_ABR_FIELD(type, name)                                                                         \
    type HalyardABRControlParametersObject::get_##name(MethodEnv* env, HalyardABRControlParametersObject* self) { \
        return RecordOf(env, self).name;                                                                       \
    }                                                                                                          \
    void HalyardABRControlParametersObject::set_##name(MethodEnv* env, HalyardABRControlParametersObject* self,  \
                                                      type v) {                                                \
        RecordOf(env, self).name = v;                                                                          \
    }

KESTREL_ABR_FIELD(uint32_t, initialBitRate)
KESTREL_ABR_FIELD(uint32_t, minBitRate)
KESTREL_ABR_FIELD(uint32_t, maxBitRate)
KESTREL_ABR_FIELD(uint32_t, minTrickPlayBitRate)
KESTREL_ABR_FIELD(uint32_t, maxTrickPlayBitRate)
KESTREL_ABR_FIELD(uint32_t, maxTrickPlayBandwidthUsage)
KESTREL_ABR_FIELD(double, maxPlayoutRate)
KESTREL_ABR_FIELD(int32_t, policy)

#undef KESTREL_ABR_FIELD

ClassClosure* HalyardABRControlParametersClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(HalyardABRControlParametersClass)))
        HalyardABRControlParametersClass(cvtable);
}

HalyardABRControlParametersObject* HalyardABRControlParametersClass::wrap(ClassClosure* cls,
                                                                          ABRControlParametersData* record) {
    return WrapSdkRecord<HalyardABRControlParametersObject>(cls, record);
}

}  // namespace kestrel_api
