// The script objects of the media player's value classes: each holds one value record of the
// player's engine, which belongs to it.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeEnv.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

namespace kestrel_api {

template <class Record> class SdkRecordObject : public corvex::ScriptObject {
public:
    SdkRecordObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~SdkRecordObject() override {
        delete parameters;
        parameters = nullptr;
    }

    Record* parameters = nullptr;

protected:
    // The record of an accessor's instance; Error 2004 when it holds none.
    static Record& RecordOf(corvex::MethodEnv* env, SdkRecordObject* self) {
        constexpr int32_t kErrorNoRecord = 2004;
        if (!self->parameters) Top(env)->throwError(kErrorNoRecord);
        return *self->parameters;
    }
};

// A new instance of cls over a record the engine filled, its script constructor not run; the
// record now belongs to the instance.
template <class Object, class Record> Object* WrapSdkRecord(corvex::ClassClosure* cls, Record* record) {
    auto* made = static_cast<Object*>(cls->ivtable()->createInstance(cls));
    made->parameters = record;
    return made;
}

}  // namespace kestrel_api
