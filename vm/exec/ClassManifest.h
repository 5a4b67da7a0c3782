// The class objects of one pool by class index, filled on first request.
#pragma once

#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class ClassClosure;
class ScriptEnv;

class ClassManifest : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // count slots, all empty; env is the script environment whose pool holds the classes.
    static ClassManifest* create(GC* gc, int32_t count, ScriptEnv* env);
    ~ClassManifest() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The class object at id, made on first request.
    ClassClosure* lazyInitClass(int32_t id);
    // As lazyInitClass, but null where the pool defines no such class (a world of fewer
    // classes).
    ClassClosure* definedClass(int32_t id);
    // Stores c at id unless a class object is already there; returns the stored one.
    ClassClosure* setClass(int32_t id, ClassClosure* c);

    // The class object at id if it was made already; null otherwise.
    ClassClosure* classAt(int32_t id) const { return id >= 0 && id < m_count ? m_classes[id] : nullptr; }
    int32_t count() const { return m_count; }
    ScriptEnv* scriptEnv() const { return m_env; }

private:
    ClassManifest(int32_t count, ScriptEnv* env);
    void checkId(int32_t id) const;
    // Runs the script that defines class id if needed and stores the class it defined.
    void defineFromScript(int32_t id);

    int32_t m_count;
    ScriptEnv* m_env;
    // Counted references: class objects are reference counted, and a reap would free
    // one that only an uncounted slot refers to.
    ClassClosure* m_classes[1];
};

}  // namespace corvex
