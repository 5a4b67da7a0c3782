// Isolates that run nothing, for tests that need an aggregate and its isolates only.
#pragma once

#include "vm/builtins/Aggregate.h"

namespace corvex {

class PlainIsolateFactory : public Aggregate::IsolateFactory {
public:
    class Plain : public Isolate {
    public:
        using Isolate::Isolate;
        ScriptObject* workerObject(Toplevel*) override { return nullptr; }
        void doRun() override {}
    };
    Isolate* newIsolate(int32_t id, int32_t parentId, Aggregate* a) override {
        return newFixed<Plain>(id, parentId, a);
    }
};

}  // namespace corvex
