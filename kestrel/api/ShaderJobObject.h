// ShaderJob: a pixel shader run over a whole image in the background, its result delivered
// into a BitmapData, a ByteArray or a Vector.<Number>. Started jobs are kept by the core in
// start order; their rows are split between worker threads, and finished jobs complete in start order on
// the main thread, polled once per frame (with a "complete" ShaderEvent) or at once when
// start is asked to wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

class PlayerAvmCore;

namespace kestrel_api {

class ShaderObject;
struct ShaderJobRun;

class ShaderJobObject : public EventDispatcherObject {
public:
    ShaderJobObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}
    ~ShaderJobObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void start(corvex::MethodEnv* env, ShaderJobObject* self, bool waitForCompletion);
    static void cancel(corvex::MethodEnv* env, ShaderJobObject* self);
    static ShaderObject* get_shader(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_shader(corvex::MethodEnv* env, ShaderJobObject* self, ShaderObject* value);
    static corvex::Atom get_target(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_target(corvex::MethodEnv* env, ShaderJobObject* self, corvex::Atom value);
    static int32_t get_width(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_width(corvex::MethodEnv* env, ShaderJobObject* self, int32_t value);
    static int32_t get_height(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_height(corvex::MethodEnv* env, ShaderJobObject* self, int32_t value);
    // NaN before start, 0 while running, 1 once completed.
    static double get_progress(corvex::MethodEnv* env, ShaderJobObject* self);

    // Whether every worker has rendered its rows.
    bool finished() const;
    // Waits for the workers, then delivers the result (unless cancelled) and, with `notify`,
    // dispatches "complete".
    void complete(bool notify);

private:
    ShaderObject* m_shader = nullptr;
    corvex::Atom m_target = corvex::nullObjectAtom;
    corvex::ScriptObject* m_output = nullptr;  // the target captured at start
    ShaderJobRun* m_run = nullptr;             // owned while started and not completed
    int32_t m_width = 0, m_height = 0;
    int32_t m_jobHeight = 0, m_rowsDone = 0;
    bool m_cancelled = false, m_started = false;
};

using ShaderJobClass = NativeClassOf<ShaderJobObject>;

// The frame service's poll of the core's started jobs: completes, with notification, those
// finished ahead of the first that is not.
void PollShaderJobs(PlayerAvmCore* core);

}  // namespace kestrel_api
