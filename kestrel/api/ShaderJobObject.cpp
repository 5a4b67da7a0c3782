/*
 * Runs a shader over a whole image on worker threads and hands the result to a bitmap, a byte
 * array or a number vector. Starting a job checks its inputs, freezes the shader in a snapshot,
 * allocates a private buffer and queues the job. Each worker renders one horizontal slice of each
 * queued job and then sets its bit in the job's done mask. The thread that polls or waits takes
 * finished jobs from the head of the queue, so results are delivered in starting order. The
 * manager's lock guards the queue and the workers' busy flags, but is not held while a worker
 * thread renders.
 */
#include "kestrel/api/ShaderJobObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "gc/GC.h"
#include "host/PlatformTime.h"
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

// The limit also keeps buffer sizes in range: at 8191 by 8191 with four float channels a row takes
// 131056 bytes and the whole buffer about 1.07 billion, which still fits 32 bits.
constexpr int32_t kMaxJobSide = 8191;

// The kind of target decides the pixel format: a bitmap is rendered as four bytes a pixel, the
// other two as 32-bit floats with one to four channels.
enum class JobOutput { kBitmap, kBytes, kNumbers };

}  // namespace

// One started job's work: the frozen shader and the output buffer the workers render their
// slices into. Only the buffer is written off the main thread.
struct ShaderJobRun {
    const ShaderSnapshot* snapshot = nullptr;  // owned
    JobOutput output = JobOutput::kBitmap;
    int32_t width = 0, height = 0, rowBytes = 0, channels = 4;
    uint8_t* buffer = nullptr;  // rowBytes x height + 64 bytes, 16-byte aligned

    ~ShaderJobRun() {
        AlignedFree(buffer);
        delete snapshot;
    }
    // Rows [height x i / n, height x (i + 1) / n).
    void RenderSlice(int32_t i, int32_t n) const {
        // Neighbouring slices share a bound, so no row is missed or rendered twice: height 10 over
        // 4 workers gives rows 0-2, 2-5, 5-7 and 7-10, each end excluded. The product is taken in
        // 64 bits so that it cannot overflow.
        const int32_t y0 = int32_t(int64_t(height) * i / n), y1 = int32_t(int64_t(height) * (i + 1) / n);
        // Happens when there are fewer rows than workers: with height 2 and 4 workers, slices 0
        // and 2 are empty.
        if (y1 <= y0) return;
        const std::vector<ShaderInstruction>& p = snapshot->program;
        // Each slice has its own interpreter instances, so workers share just the snapshot and the
        // buffer, in which their rows do not overlap.
        ShaderInterpreter* it = CreateShaderInstances(p.data(), p.size(), snapshot->inputs, false);
        if (!it) return;
        const bool bytes = output == JobOutput::kBitmap;
        // Entry 0 describes the whole buffer from row 0, although the call below writes this
        // slice's rows alone.
        it->table[0] = ShaderInputEntry{uint16_t(width), uint16_t(height),
                                        ShaderInputEntry::Format(bytes ? kShaderPixels8 : kShaderPixelsFloat,
                                                                 bytes ? 4 : channels, rowBytes),
                                        buffer};
        // The halves place the samples at pixel centres: a slice that begins at row 5 starts at y
        // = 5.5. A pixel takes 4 bytes for a bitmap and 4 per channel otherwise, so 12 for three
        // channels.
        RunShaderRect(it, buffer + int64_t(y0) * rowBytes, bytes ? 4 : channels * 4, 0.5f, float(y0) + 0.5f, width,
                      y1 - y0);
        DestroyShaderInstances(it);
    }
};

namespace {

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
            // The canvas is measured afresh here, and both the rows and the row length are cut to
            // the smaller side, so a canvas that differs from the one seen at start is not
            // overrun.
            const int32_t rows = std::min(h, canvas->Height());
            const size_t rowLength = size_t(std::min(canvas->GetRowBytes(), run->rowBytes));
            for (int32_t y = 0; y < rows && canvas->GetBits(); ++y) {
                // A bottom-up canvas stores its last row first: with height 100, rendered row 0
                // goes to stored row 99.
                const int32_t to = canvas->IsBottomUp() ? canvas->Height() - 1 - y : y;
                std::memcpy(canvas->GetBits() + int64_t(to) * canvas->GetRowBytes(),
                            run->buffer + int64_t(y) * run->rowBytes, rowLength);
            }
            canvas->UnlockBits(false);
        }
        bitmap->Unlock(nullptr);
        return true;
    }
    // Counts the values without the padding that ends a buffer row. Width 5 with three channels
    // gives 15 floats, so 60 bytes are delivered from each 64-byte row.
    const size_t rowFloats = size_t(w) * size_t(c);
    if (run->output == JobOutput::kBytes) {
        ByteArray& a = static_cast<ByteArrayObject*>(target)->byteArray();
        a.setLength(uint32_t(rowFloats * 4 * size_t(h)), false);
        // Writing starts at the position, so it is reset for the result to replace the old content
        // from the first byte.
        a.position = 0;
        const bool little = a.endian == DataIOBase::kLittleEndian;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = run->buffer + int64_t(y) * run->rowBytes;
            if (little) {
                a.write(row, uint32_t(rowFloats * 4));
                continue;
            }
            for (size_t k = 0; k < rowFloats; ++k) {
                // The buffer's floats are taken as little-endian, so a big-endian target gets each
                // one reversed: 1.0 is stored as 00 00 80 3F and written as 3F 80 00 00.
                const uint8_t swapped[4] = {row[4 * k + 3], row[4 * k + 2], row[4 * k + 1], row[4 * k]};
                a.write(swapped, 4);
            }
        }
        return true;
    }
    auto* vec = static_cast<TypedVectorObject*>(target);
    // Set before any element is written, so a vector that refuses the length keeps its old
    // elements.
    vec->setLength(uint32_t(rowFloats * size_t(h)));
    // Runs on across rows, which packs the values without gaps: channel k of pixel (x, y) lands at
    // (y * w + x) * c + k.
    uint32_t at = 0;
    for (int32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const float*>(run->buffer + int64_t(y) * run->rowBytes);
        for (size_t k = 0; k < rowFloats; ++k) vec->setUintProperty(at++, core->doubleToAtom(double(row[k])));
    }
    return true;
}

}  // namespace

// A job destroyed before it completes still owns its run, and with it the snapshot and buffer.
ShaderJobObject::~ShaderJobObject() {
    delete m_run;
    m_run = nullptr;
    m_shader = nullptr;
    m_output = nullptr;
    m_target = nullObjectAtom;
}

// m_output must be marked as well as m_target: start clears m_target, and from then on m_output is
// the job's reference to the object awaiting the result.
bool ShaderJobObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_shader);
        gc->markItem(m_output);
        gc->markAtom(m_target);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Delivers the result and ends the job, once: later calls find m_rowsDone set and return. poll
// asks for the event, waitForAll does not.
void ShaderJobObject::complete(bool notify) {
    if (!m_started || m_rowsDone || !m_run) return;
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    core->keepLoader(this, false);
    // Set before delivery, which may run script, so that such script already reads a progress of
    // 1.
    m_rowsDone = m_jobHeight;
    // Both are copied to locals because the run and m_output are released before the event that
    // needs them.
    ScriptObject* target = m_output;
    const JobOutput kind = m_run->output;
    bool skipped = false;
    // A cancelled job has still been rendered and is cleaned up like the others; its target is
    // left untouched.
    if (!m_cancelled && target) {
        const ShaderJobRun* run = m_run;
        // A target that cannot take the result keeps what it had.
        catchException(core, [&] { skipped = !DeliverShaderJob(core, run, target); });
    }
    // Freed before the event, so handlers run with the job's memory already released.
    delete m_run;
    m_run = nullptr;
    GC::writeBarrierRC(&m_output, nullptr);
    // The event carries the target in the one slot that fits its kind, and null in the other two.
    // An error during delivery leaves skipped false, so it does not suppress the event.
    if (notify && !m_cancelled && target && !skipped)
        DispatchShaderEvent("complete", false, false, kind == JobOutput::kBitmap ? target : nullptr,
                            kind == JobOutput::kBytes ? target : nullptr, kind == JobOutput::kNumbers ? target : nullptr);
}

// Checks everything first, then allocates, then fills in the job and queues it. The order matters
// because a worker may begin on the job as soon as it is queued.
void ShaderJobObject::start(MethodEnv* env, ShaderJobObject* self, bool waitForCompletion) {
    Toplevel* t = env->toplevel();
    PlayerAvmCore* core = Core(env);
    // Completion does not clear m_started, so a job object can be run once.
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
    // The class tests above make this cast valid; a target of any other kind has already thrown.
    auto* captured = static_cast<ScriptObject*>(atomPtr(target));
    if (output == JobOutput::kBitmap) {
        BitmapDataCore* bitmap = static_cast<BitmapDataObject*>(captured)->core();
        if (!bitmap) t->throwArgumentError(ErrorId::kInvalidParam);
        bitmap->EnsureCanvas();
        Canvas* canvas = bitmap->GetCanvas();
        if (!canvas || canvas->GetRowBytes() == 0) t->throwArgumentError(ErrorId::kInvalidParam);
        // For a bitmap the canvas decides the size, and the width and height set by script are
        // ignored.
        width = canvas->Width();
        height = canvas->Height();
        rowBytes = canvas->GetRowBytes();
    } else {
        if (width <= 0 || height <= 0) t->throwArgumentError(ErrorId::kInvalidParam);
        const ShaderDataProgram* program = shader->data()->program;
        // Without a program four channels are assumed.
        channels = program ? std::clamp(program->outputChannels, 1, 4) : 4;
        // Rounds a row up to a multiple of 16 bytes: width 5 with three channels needs 60 and gets
        // 64. The sum is done in 64 bits because the width is not checked against the upper limit
        // until later.
        rowBytes = int32_t(((int64_t(channels) * width * 4 + 15) / 16) * 16);
    }
    // From here on script reads a null target. This precedes the size check, so after that error
    // the target has to be set again before another start.
    AvmCore::atomWriteBarrier(GC::getGC(self), self, &self->m_target, nullObjectAtom);
    if (width <= 0 || width > kMaxJobSide || height <= 0 || height > kMaxJobSide || rowBytes <= 0)
        t->throwErrorOfClass(Toplevel::kErrorClass, ErrorId::kOutOfMemory);
    // Nothing that owns memory may be alive across the throws above and the snapshot's.
    ShaderSnapshot* snapshot = NewShaderSnapshot(env, shader, 0);
    auto* buffer = static_cast<uint8_t*>(AlignedAlloc(16, size_t(rowBytes) * size_t(height) + 64));
    if (!buffer) {
        // Deleted by hand because the throw below would otherwise leave the snapshot without an
        // owner.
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
    // Keeps the captured target reachable until complete releases it.
    GC::writeBarrierRC(&self->m_output, captured);
    // Undone by the matching call with false in complete.
    core->keepLoader(self, true);
    ShaderJobManager* jobs = core->shaderJobs(true);
    jobs->enqueue(self);
    // Every job started before this one completes first, in order, none of them announced.
    if (waitForCompletion) jobs->waitForAll();
}

// Sets a flag and no more: the workers still render their slices, so the queue keeps its order,
// and complete then drops the result and the event.
void ShaderJobObject::cancel(MethodEnv*, ShaderJobObject* self) { self->m_cancelled = true; }

ShaderObject* ShaderJobObject::get_shader(MethodEnv*, ShaderJobObject* self) { return self->m_shader; }
// A change after start does not reach the running job, which renders from its snapshot.
void ShaderJobObject::set_shader(MethodEnv*, ShaderJobObject* self, ShaderObject* value) {
    GC::writeBarrierRC(&self->m_shader, value);
}
Atom ShaderJobObject::get_target(MethodEnv*, ShaderJobObject* self) { return self->m_target; }
void ShaderJobObject::set_target(MethodEnv*, ShaderJobObject* self, Atom value) {
    AvmCore::atomWriteBarrier(GC::getGC(self), self, &self->m_target, value);
}
int32_t ShaderJobObject::get_width(MethodEnv*, ShaderJobObject* self) { return self->m_width; }
// Any value is stored as it is; start checks the range, and for byte array and vector targets
// alone uses it.
void ShaderJobObject::set_width(MethodEnv*, ShaderJobObject* self, int32_t value) { self->m_width = value; }
int32_t ShaderJobObject::get_height(MethodEnv*, ShaderJobObject* self) { return self->m_height; }
void ShaderJobObject::set_height(MethodEnv*, ShaderJobObject* self, int32_t value) { self->m_height = value; }
// NaN until the job starts. After that it goes from 0 straight to 1, since m_rowsDone takes the
// full height in one step when the job completes, cancelled or not.
double ShaderJobObject::get_progress(MethodEnv*, ShaderJobObject* self) {
    if (self->m_jobHeight == 0) return std::numeric_limits<double>::quiet_NaN();
    return double(self->m_rowsDone) / double(self->m_jobHeight);
}

void PollShaderJobs(PlayerAvmCore* core) {
    // Null means there is no manager, and so no job to look at.
    if (ShaderJobManager* jobs = core->shaderJobs(false)) jobs->poll();
}

// ---- the manager

ShaderJobManager::ShaderJobManager()
    : m_workerCount(std::clamp<int32_t>(PlatformGetCoreCount(), 1, kMaxWorkers)),
      m_allWorkersMask((1u << m_workerCount) - 1) {}

ShaderJobManager::~ShaderJobManager() { shutdown(); }

void ShaderJobManager::enqueue(ShaderJobObject* job) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    job->m_next = nullptr;
    job->m_doneMask.store(0);
    // Walks the links themselves instead of the jobs, so an empty queue needs no case of its own.
    ShaderJobObject** tail = &m_head;
    while (*tail) tail = &(*tail)->m_next;
    *tail = job;
    wakeWorkers();
}

// Must be called with m_lock held, as enqueue and poll do, since it reads the queue and the busy
// flags.
void ShaderJobManager::wakeWorkers() {
    if (!m_head) return;
    for (int32_t i = 0; i < m_workerCount; ++i) {
        Worker& w = m_workers[i];
        // A busy worker looks at the queue again, under the lock, before it goes idle, so it finds
        // a new job without being woken.
        if (w.busy) continue;
        // Set before the thread starts, because workerLoop reads both.
        w.index = i;
        w.manager = this;
        if (!w.thread.IsRunning() && !w.thread.Start(&ShaderJobManager::workerLoop, &w, 0, "ShaderJobManager")) {
            // No thread for this worker: its slices are rendered here, so that the jobs still
            // finish and a wait for the workers still ends.
            for (ShaderJobObject* job = m_head; job; job = job->m_next) {
                const uint32_t bit = 1u << i;
                // This path can run again at a later wake, so slices already rendered here are
                // passed over.
                if (job->m_doneMask.load() & bit) continue;
                job->m_run->RenderSlice(i, m_workerCount);
                job->m_doneMask.fetch_or(bit);
            }
            w.done.Signal();
            continue;
        }
        // A busy worker has not signalled done since it was woken; one woken now will.
        w.done.Reset();
        w.wake.Signal();
        // Setting this after the signal is sound because the lock is still held: the worker clears
        // the flag under the same lock and so cannot do it first.
        w.busy = true;
    }
}

ShaderJobObject* ShaderJobManager::nextJob(int32_t worker) {
    for (ShaderJobObject* job = m_head; job; job = job->m_next)
        if (!(job->m_doneMask.load() & (1u << worker))) return job;
    return nullptr;
}

ShaderJobObject* ShaderJobManager::unlinkHead() {
    ShaderJobObject* job = m_head;
    if (job) {
        m_head = job->m_next;
        job->m_next = nullptr;
    }
    return job;
}

// With four workers the full mask is 15, so a mask of 7 means worker 3 still owes its slice. Just
// the head is tested, so a finished job behind an unfinished one waits its turn.
bool ShaderJobManager::headFinished() const { return m_head && m_head->m_doneMask.load() == m_allWorkersMask; }

void ShaderJobManager::workerLoop(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    ShaderJobManager* m = w->manager;
    while (!w->thread.IsStopRequested() && !w->stop.load()) {
        w->wake.Wait(TThreadWait::kForever);
        // Shutdown uses the same wake signal as new work, so the flag is what tells the two apart.
        if (w->stop.load()) {
            w->done.Signal();
            return;
        }
        for (;;) {
            ShaderJobObject* job = nullptr;
            {
                // Held for the choice of a job but not for its rendering, so that workers can
                // render at the same time.
                std::lock_guard<std::recursive_mutex> guard(m->m_lock);
                job = m->nextJob(w->index);
                if (!job) {
                    // Signalled under the lock: a wake that follows sees this worker idle.
                    w->busy = false;
                    w->done.Signal();
                    break;
                }
            }
            // The job stays queued, and so alive, until every worker has set its bit.
            job->m_run->RenderSlice(w->index, m->m_workerCount);
            // Set after the rows are written, because a full mask lets the polling thread read the
            // buffer and free it. The atomic OR keeps bits that other workers set at the same
            // moment.
            job->m_doneMask.fetch_or(1u << w->index);
        }
    }
}

// Completes finished jobs from the head and stops at the first that is not finished, waking idle
// workers for it.
void ShaderJobManager::poll() {
    for (;;) {
        ShaderJobObject* job = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            if (!m_head) return;
            // A reset worker signals again once it is woken or runs out of jobs. If the head is
            // finished nobody is woken here; the enqueue that comes before a wait does that.
            for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i].done.Reset();
            if (!headFinished()) {
                wakeWorkers();
                return;
            }
            job = unlinkHead();
        }
        // Completed outside the lock: a handler that starts a job and waits for it needs the
        // workers, and they need the lock.
        job->complete(true);
    }
}

void ShaderJobManager::waitForAll() {
    // Waits without the lock, which the workers need to finish. A worker signals when no queued
    // job lacks its bit, so after these waits the jobs can be completed without testing their
    // masks.
    for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i].done.Wait(TThreadWait::kForever);
    for (;;) {
        ShaderJobObject* job = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            job = unlinkHead();
        }
        if (!job) return;
        job->complete(false);
    }
}

void ShaderJobManager::shutdown() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Queued jobs are dropped without being completed. With the queue empty, a worker finds no
        // next job after its current slice and gets back to where it sees the stop flag.
        while (unlinkHead()) {
        }
    }
    for (int32_t i = 0; i < m_workerCount; ++i) {
        Worker& w = m_workers[i];
        if (!w.thread.IsRunning()) continue;
        // Stored before the wake, so the woken worker finds it set and leaves instead of looking
        // for work.
        w.stop.store(true);
        w.wake.Signal();
        // The thread uses its Worker and this manager, so it has to end before either is
        // destroyed.
        w.thread.StopAndWait(2147483647u);
    }
}

}  // namespace kestrel_api
