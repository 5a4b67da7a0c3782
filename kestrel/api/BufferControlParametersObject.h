// com.orvane.lanyard.mediacore.BufferControlParameters: the buffering times, in milliseconds, a
// script hands to a media player, over the record the media player's engine reads.
#pragma once

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/SdkRecordObject.h"

namespace kestrel_api {

// The engine's value record.
class BufferControlParametersData {
public:
    BufferControlParametersData() = default;
    BufferControlParametersData(double initial, double play) : initialBufferTime(initial), playBufferTime(play) {}
    virtual void* getUserData() const { return userData; }
    virtual void setUserData(void* data) { userData = data; }
    virtual ~BufferControlParametersData() = default;

    double initialBufferTime = 2000;
    double playBufferTime = 30000;
    void* userData = nullptr;
};

class HalyardBufferControlParametersObject : public SdkRecordObject<BufferControlParametersData> {
public:
    using SdkRecordObject::SdkRecordObject;

    static void ctor(corvex::MethodEnv* env, HalyardBufferControlParametersObject* self, double initialBufferTime,
                     double playBufferTime);

    // Values are kept as the script's conversion gives them; an instance without a record
    // throws Error 2004.
    static double get_initialBufferTime(corvex::MethodEnv* env, HalyardBufferControlParametersObject* self);
    static void set_initialBufferTime(corvex::MethodEnv* env, HalyardBufferControlParametersObject* self, double v);
    static double get_playBufferTime(corvex::MethodEnv* env, HalyardBufferControlParametersObject* self);
    static void set_playBufferTime(corvex::MethodEnv* env, HalyardBufferControlParametersObject* self, double v);
};

class HalyardBufferControlParametersClass : public NativeClassOf<HalyardBufferControlParametersObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
};

// A new instance over a record the engine filled (its script constructor not run); the record
// now belongs to the instance. cls is the class object of BufferControlParameters.
HalyardBufferControlParametersObject* WrapBufferControlParameters(corvex::ClassClosure* cls,
                                                                  BufferControlParametersData* record);
// An instance over a new record of the engine's defaults, 2000 and 30000.
HalyardBufferControlParametersObject* CreateDefaultBufferControlParameters(corvex::ClassClosure* cls);

}  // namespace kestrel_api
