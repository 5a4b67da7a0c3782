#include "kestrel/api/ShaderJobObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/ShaderObjects.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/render/shader/ShaderPasses.h"
#include "kestrel/render/shader/ShaderSnapshot.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/DataIO.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kMaxJobSide = 8191;
constexpr int32_t kMaxJobWorkers = 16;

enum class JobOutput { kBitmap, kBytes, kNumbers };

}  // namespace

// One started job's work: the frozen shader, the output buffer and the threads that each
// render a slice of its rows. Only the buffer is written off the main thread.
struct ShaderJobRun {
    const ShaderSnapshot* snapshot = nullptr;  // owned
    JobOutput output = JobOutput::kBitmap;
    int32_t width = 0, height = 0, rowBytes = 0, channels = 4;
    uint8_t* buffer = nullptr;  // rowBytes x height + 64 bytes, 16-byte aligned
    std::atomic<int32_t> unfinished{0};
    std::vector<std::thread> workers;

    ~ShaderJobRun() {
        Join();
        AlignedFree(buffer);
        delete snapshot;
    }
    void Join() {
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
        workers.clear();
    }
    // Rows [height x i / n, height x (i + 1) / n).
    void RenderSlice(int32_t i, int32_t n) const {
        const int32_t y0 = int32_t(int64_t(height) * i / n), y1 = int32_t(int64_t(height) * (i + 1) / n);
        if (y1 <= y0) return;
        const std::vector<ShaderInstruction>& p = snapshot->program;
        ShaderInterpreter* it = CreateShaderInstances(p.data(), p.size(), snapshot->inputs, false);
        if (!it) return;
        const bool bytes = output == JobOutput::kBitmap;
        it->table[0] = ShaderInputEntry{uint16_t(width), uint16_t(height),
                                        ShaderInputEntry::Format(bytes ? kShaderPixels8 : kShaderPixelsFloat,
                                                                 bytes ? 4 : channels, rowBytes),
                                        buffer};
        RunShaderRect(it, buffer + int64_t(y0) * rowBytes, bytes ? 4 : channels * 4, 0.5f, float(y0) + 0.5f, width,
                      y1 - y0);
        DestroyShaderInstances(it);
    }
};

namespace {

int32_t JobWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<int32_t>(int32_t(cores), 1, kMaxJobWorkers);
}

// The finished rows into the target; may run script (a fixed Vector refuses its new length),
// so it runs inside a catch and owns nothing. False when a bitmap that can no longer take
// pixels (disposed meanwhile) was skipped: nothing was delivered, so nothing is announced.
bool DeliverShaderJob(AvmCore* core, const ShaderJobRun* run, ScriptObject* target) {
    const int32_t w = run->width, h = run->height, c = run->channels;
    if (run->output == JobOutput::kBitmap) {
        BitmapDataCore* bitmap = static_cast<BitmapDataObject*>(target)->core();
        if (!bitmap) return false;
        bitmap->EnsureCanvas();
        Canvas* canvas = bitmap->GetCanvas();
        if (!canvas || canvas->GetRowBytes() == 0) return false;
        bitmap->Lock();
        if (canvas->LockBits(nullptr)) {
            const int32_t rows = std::min(h, canvas->Height());
            const size_t rowLength = size_t(std::min(canvas->GetRowBytes(), run->rowBytes));
            for (int32_t y = 0; y < rows && canvas->GetBits(); ++y) {
                const int32_t to = canvas->IsBottomUp() ? canvas->Height() - 1 - y : y;
                std::memcpy(canvas->GetBits() + int64_t(to) * canvas->GetRowBytes(),
                            run->buffer + int64_t(y) * run->rowBytes, rowLength);
            }
            canvas->UnlockBits(false);
        }
        bitmap->Unlock(nullptr);
        return true;
    }
    const size_t rowFloats = size_t(w) * size_t(c);
    if (run->output == JobOutput::kBytes) {
        ByteArray& a = static_cast<ByteArrayObject*>(target)->byteArray();
        a.setLength(uint32_t(rowFloats * 4 * size_t(h)), false);
        a.position = 0;
        const bool little = a.endian == DataIOBase::kLittleEndian;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = run->buffer + int64_t(y) * run->rowBytes;
            if (little) {
                a.write(row, uint32_t(rowFloats * 4));
                continue;
            }
            for (size_t k = 0; k < rowFloats; ++k) {
                const uint8_t swapped[4] = {row[4 * k + 3], row[4 * k + 2], row[4 * k + 1], row[4 * k]};
                a.write(swapped, 4);
            }
        }
        return true;
    }
    auto* vec = static_cast<TypedVectorObject*>(target);
    vec->setLength(uint32_t(rowFloats * size_t(h)));
    uint32_t at = 0;
    for (int32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const float*>(run->buffer + int64_t(y) * run->rowBytes);
        for (size_t k = 0; k < rowFloats; ++k) vec->setUintProperty(at++, core->doubleToAtom(double(row[k])));
    }
    return true;
}

}  // namespace

namespace {

// The earliest started job not yet completed: the core keeps them, in start order, until then.
ShaderJobObject* FirstStartedJob(PlayerAvmCore* core) {
    for (ScriptObject* o : core->keptLoaders())
        if (auto* job = dynamic_cast<ShaderJobObject*>(o)) return job;
    return nullptr;
}

}  // namespace

ShaderJobObject::~ShaderJobObject() {
    delete m_run;
    m_run = nullptr;
    m_shader = nullptr;
    m_output = nullptr;
    m_target = nullObjectAtom;
}

bool ShaderJobObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_shader);
        gc->markItem(m_output);
        gc->markAtom(m_target);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

bool ShaderJobObject::finished() const { return !m_run || m_run->unfinished.load() == 0; }

void ShaderJobObject::complete(bool notify) {
    if (!m_started || m_rowsDone || !m_run) return;
    m_run->Join();
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    core->keepLoader(this, false);
    m_rowsDone = m_jobHeight;
    ScriptObject* target = m_output;
    const JobOutput kind = m_run->output;
    bool skipped = false;
    if (!m_cancelled && target) {
        const ShaderJobRun* run = m_run;
        // A target that cannot take the result keeps what it had.
        catchException(core, [&] { skipped = !DeliverShaderJob(core, run, target); });
    }
    delete m_run;
    m_run = nullptr;
    GC::writeBarrierRC(&m_output, nullptr);
    if (notify && !m_cancelled && target && !skipped)
        DispatchShaderEvent("complete", false, false, kind == JobOutput::kBitmap ? target : nullptr,
                            kind == JobOutput::kBytes ? target : nullptr, kind == JobOutput::kNumbers ? target : nullptr);
}

void ShaderJobObject::start(MethodEnv* env, ShaderJobObject* self, bool waitForCompletion) {
    Toplevel* t = env->toplevel();
    PlayerAvmCore* core = Core(env);
    if (self->m_started) t->throwArgumentError(PlayerErrorId::kShaderJobStarted);
    ShaderObject* shader = self->m_shader;
    Top(env)->checkNull(shader, "shader");
    if (!shader->data()) t->throwArgumentError(PlayerErrorId::kShaderNoByteCode);
    const Atom target = self->m_target;
    if (isNullOrUndefined(target)) Top(env)->checkNull(nullptr, "target");
    JobOutput output;
    if (IsInstanceOfClass(target, core->findClassByName("kestrel.display.BitmapData")))
        output = JobOutput::kBitmap;
    else if (IsInstanceOfClass(target, t->builtinClass(Toplevel::kByteArrayClass)))
        output = JobOutput::kBytes;
    else if (IsInstanceOfClass(target, t->builtinClass(ObjectEncodingClasses::kDoubleVectorClass)))
        output = JobOutput::kNumbers;
    else
        t->throwArgumentError(ErrorId::kInvalidParam);
    ValidateShaderInputs(env, shader->data(), output == JobOutput::kBitmap, 0, false);
    int32_t width = self->m_width, height = self->m_height, rowBytes = 0, channels = 4;
    auto* captured = static_cast<ScriptObject*>(atomPtr(target));
    if (output == JobOutput::kBitmap) {
        BitmapDataCore* bitmap = static_cast<BitmapDataObject*>(captured)->core();
        if (!bitmap) t->throwArgumentError(ErrorId::kInvalidParam);
        bitmap->EnsureCanvas();
        Canvas* canvas = bitmap->GetCanvas();
        if (!canvas || canvas->GetRowBytes() == 0) t->throwArgumentError(ErrorId::kInvalidParam);
        width = canvas->Width();
        height = canvas->Height();
        rowBytes = canvas->GetRowBytes();
    } else {
        if (width <= 0 || height <= 0) t->throwArgumentError(ErrorId::kInvalidParam);
        const ShaderDataProgram* program = shader->data()->program;
        channels = program ? std::clamp(program->outputChannels, 1, 4) : 4;
        rowBytes = int32_t(((int64_t(channels) * width * 4 + 15) / 16) * 16);
    }
    AvmCore::atomWriteBarrier(GC::getGC(self), self, &self->m_target, nullObjectAtom);
    if (width <= 0 || width > kMaxJobSide || height <= 0 || height > kMaxJobSide || rowBytes <= 0)
        t->throwErrorOfClass(Toplevel::kErrorClass, ErrorId::kOutOfMemory);
    // Nothing that owns memory may be alive across the throws above and the snapshot's.
    ShaderSnapshot* snapshot = NewShaderSnapshot(env, shader, 0);
    auto* buffer = static_cast<uint8_t*>(AlignedAlloc(16, size_t(rowBytes) * size_t(height) + 64));
    if (!buffer) {
        delete snapshot;
        t->throwErrorOfClass(Toplevel::kErrorClass, ErrorId::kOutOfMemory);
    }
    auto* run = new ShaderJobRun;
    run->snapshot = snapshot;
    run->output = output;
    run->width = width;
    run->height = height;
    run->rowBytes = rowBytes;
    run->channels = channels;
    run->buffer = buffer;
    self->m_run = run;
    self->m_jobHeight = height;
    self->m_started = true;
    GC::writeBarrierRC(&self->m_output, captured);
    core->keepLoader(self, true);
    const int32_t n = JobWorkerCount();
    run->unfinished.store(n);
    for (int32_t i = 0; i < n; ++i)
        run->workers.emplace_back([run, i, n] {
            run->RenderSlice(i, n);
            run->unfinished.fetch_sub(1);
        });
    if (!waitForCompletion) return;
    // Every job started before this one completes first, in order, none of them announced.
    while (ShaderJobObject* job = FirstStartedJob(core)) job->complete(false);
}

void ShaderJobObject::cancel(MethodEnv*, ShaderJobObject* self) { self->m_cancelled = true; }

ShaderObject* ShaderJobObject::get_shader(MethodEnv*, ShaderJobObject* self) { return self->m_shader; }
void ShaderJobObject::set_shader(MethodEnv*, ShaderJobObject* self, ShaderObject* value) {
    GC::writeBarrierRC(&self->m_shader, value);
}
Atom ShaderJobObject::get_target(MethodEnv*, ShaderJobObject* self) { return self->m_target; }
void ShaderJobObject::set_target(MethodEnv*, ShaderJobObject* self, Atom value) {
    AvmCore::atomWriteBarrier(GC::getGC(self), self, &self->m_target, value);
}
int32_t ShaderJobObject::get_width(MethodEnv*, ShaderJobObject* self) { return self->m_width; }
void ShaderJobObject::set_width(MethodEnv*, ShaderJobObject* self, int32_t value) { self->m_width = value; }
int32_t ShaderJobObject::get_height(MethodEnv*, ShaderJobObject* self) { return self->m_height; }
void ShaderJobObject::set_height(MethodEnv*, ShaderJobObject* self, int32_t value) { self->m_height = value; }
double ShaderJobObject::get_progress(MethodEnv*, ShaderJobObject* self) {
    if (self->m_jobHeight == 0) return std::numeric_limits<double>::quiet_NaN();
    return double(self->m_rowsDone) / double(self->m_jobHeight);
}

void PollShaderJobs(PlayerAvmCore* core) {
    // Jobs complete in the order they started. The list is read again after every completion:
    // a handler may complete or start jobs, and a job it completed may be gone by then.
    while (ShaderJobObject* job = FirstStartedJob(core)) {
        if (!job->finished()) return;
        job->complete(true);
    }
}

}  // namespace kestrel_api
