#include "kestrel/api/ABRControlParametersObject.h"

#include <new>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Error 2004: the instance holds no settings record.
constexpr int32_t kErrorNoRecord = 2004;

}  // namespace

HalyardABRControlParametersObject::~HalyardABRControlParametersObject() {
    delete parameters;
    parameters = nullptr;
}

void HalyardABRControlParametersObject::ctor(MethodEnv*, HalyardABRControlParametersObject* self,
                                             uint32_t initialBitRate, uint32_t minBitRate, uint32_t maxBitRate,
                                             int32_t policy, uint32_t minTrickPlayBitRate,
                                             uint32_t maxTrickPlayBitRate, uint32_t maxTrickPlayBandwidthUsage,
                                             double maxPlayoutRate) {
    delete self->parameters;
    self->parameters = new ABRControlParametersData(initialBitRate, minBitRate, maxBitRate, policy, minTrickPlayBitRate,
                                                    maxTrickPlayBitRate, maxTrickPlayBandwidthUsage, maxPlayoutRate);
}

ABRControlParametersData& HalyardABRControlParametersObject::Record(MethodEnv* env,
                                                                    HalyardABRControlParametersObject* self) {
    if (!self->parameters) Top(env)->throwError(kErrorNoRecord);
    return *self->parameters;
}

#define KESTREL_ABR_FIELD(type, name)                                                                         \
    type HalyardABRControlParametersObject::get_##name(MethodEnv* env, HalyardABRControlParametersObject* self) { \
        return Record(env, self).name;                                                                         \
    }                                                                                                          \
    void HalyardABRControlParametersObject::set_##name(MethodEnv* env, HalyardABRControlParametersObject* self,  \
                                                      type v) {                                                \
        Record(env, self).name = v;                                                                            \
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
    auto* made = static_cast<HalyardABRControlParametersObject*>(cls->ivtable()->createInstance(cls));
    made->parameters = record;
    return made;
}

}  // namespace kestrel_api
