// com.orvane.lanyard.mediacore.ABRControlParameters: the adaptive bit-rate settings a script
// hands to a media player or an item loader, over the record the media player's engine reads
// and fills field by field.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/SdkRecordObject.h"

namespace kestrel_api {

// The engine's value record. Its fields are in the engine's order, not the constructor's.
class ABRControlParametersData {
public:
    ABRControlParametersData() = default;
    // In the script constructor's order.
    ABRControlParametersData(uint32_t initial, uint32_t min, uint32_t max, int32_t policyKind, uint32_t minTrickPlay,
                             uint32_t maxTrickPlay, uint32_t maxTrickPlayUsage, double maxRate)
        : initialBitRate(initial), minBitRate(min), maxBitRate(max), minTrickPlayBitRate(minTrickPlay),
          maxTrickPlayBitRate(maxTrickPlay), maxTrickPlayBandwidthUsage(maxTrickPlayUsage), maxPlayoutRate(maxRate),
          policy(policyKind) {}
    virtual void* getUserData() const { return userData; }
    virtual void setUserData(void* data) { userData = data; }
    virtual ~ABRControlParametersData() = default;

    uint32_t initialBitRate = 0;
    uint32_t minBitRate = 0;
    uint32_t maxBitRate = 2147483647;
    uint32_t minTrickPlayBitRate = 0;
    uint32_t maxTrickPlayBitRate = 2147483647;
    uint32_t maxTrickPlayBandwidthUsage = 2147483647;
    double maxPlayoutRate = 1.0;
    int32_t policy = 1;
    void* userData = nullptr;
};

class HalyardABRControlParametersObject : public SdkRecordObject<ABRControlParametersData> {
public:
    using SdkRecordObject::SdkRecordObject;

    static void ctor(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t initialBitRate,
                     uint32_t minBitRate, uint32_t maxBitRate, int32_t policy, uint32_t minTrickPlayBitRate,
                     uint32_t maxTrickPlayBitRate, uint32_t maxTrickPlayBandwidthUsage, double maxPlayoutRate);

    // Any value the script's conversion gives is kept as it is; an instance without a record
    // throws Error 2004.
    static uint32_t get_initialBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_initialBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t v);
    static uint32_t get_minBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_minBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t v);
    static uint32_t get_maxBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_maxBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t v);
    static uint32_t get_minTrickPlayBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_minTrickPlayBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t v);
    static uint32_t get_maxTrickPlayBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_maxTrickPlayBitRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, uint32_t v);
    static uint32_t get_maxTrickPlayBandwidthUsage(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_maxTrickPlayBandwidthUsage(corvex::MethodEnv* env, HalyardABRControlParametersObject* self,
                                               uint32_t v);
    static double get_maxPlayoutRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_maxPlayoutRate(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, double v);
    static int32_t get_policy(corvex::MethodEnv* env, HalyardABRControlParametersObject* self);
    static void set_policy(corvex::MethodEnv* env, HalyardABRControlParametersObject* self, int32_t v);
};

class HalyardABRControlParametersClass : public NativeClassOf<HalyardABRControlParametersObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // A new instance over a record the engine filled (its script constructor not run); the
    // record now belongs to the instance. cls is the class object of ABRControlParameters.
    static HalyardABRControlParametersObject* wrap(corvex::ClassClosure* cls, ABRControlParametersData* record);
};

}  // namespace kestrel_api
