#include "kestrel/api/SystemNatives.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Movies of this version and later need the user's action to set the clipboard.
constexpr int32_t kGestureVersion = 10;

double HeapBytes(MethodEnv* env, bool freeOnly)
{
    const GCHeap* heap = env->core()->getGC()->getHeap();
    const uint64_t pages = freeOnly ? heap->getFreePages() : heap->getTotalHeapSize();
    return double(pages) * double(GCHeap::kPageSize);
}

} // namespace

uint32_t SystemNatives::totalMemory(MethodEnv* env, ClassClosure*)
{
    // The older form of the figure; it stops at what 32 bits hold.
    const double bytes = HeapBytes(env, false);
    return bytes >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(bytes);
}

double SystemNatives::totalMemoryNumber(MethodEnv* env, ClassClosure*) { return HeapBytes(env, false); }

double SystemNatives::freeMemory(MethodEnv* env, ClassClosure*) { return HeapBytes(env, true); }

double SystemNatives::privateMemory(MethodEnv* env, ClassClosure*)
{
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // The heap's pages are the process's own from when the heap takes them, though the system
    // counts a page resident only once it is first written.
    return std::max(double(resident) * double(sysconf(_SC_PAGESIZE)), HeapBytes(env, false));
}

void SystemNatives::gc(MethodEnv* env, ClassClosure*) { env->core()->getGC()->collect(); }

void SystemNatives::pause(MethodEnv* env, ClassClosure*) { Core(env)->systemPause(); }

void SystemNatives::resume(MethodEnv* env, ClassClosure*) { Core(env)->systemResume(); }

void SystemNatives::exit(MethodEnv*, ClassClosure*, uint32_t code) { exitProcess(int32_t(code)); }

namespace {
// No unwinding through script frames and no other thread's teardown: only what was written goes out.
void QuickExit(int32_t status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}
}  // namespace

void (*SystemNatives::exitProcess)(int32_t) = QuickExit;

void SystemNatives::setClipboard(MethodEnv* env, ClassClosure*, String* text)
{
    Top(env)->checkNull(text, "string");
    PlayerAvmCore* core = Core(env);
    const ScriptPlayer* movie = core->rootMovie();
    const int32_t version = movie ? movie->GetMovieVersion() : 0;
    if (version >= kGestureVersion && !core->userActionAllowed())
        CallerTop(env)->throwSecurityError(PlayerErrorId::kNeedsUserInteraction);
    // The clipboard takes UTF-8 text from version 6 on.
    FieldClipboard::Current()->SetText(Utf8Text(text), std::max(version, 6));
}

void SystemNatives::pauseForGCIfCollectionImminent(MethodEnv* env, ClassClosure*, double imminence)
{
    // Out-of-range values are taken as the nearest end of the range.
    if (!(imminence >= 0))
        imminence = 0;
    if (imminence > 1)
        imminence = 1;
    env->core()->getGC()->collectIfImminent(imminence);
}

Atom SystemNatives::externalCall(MethodEnv* env, ClassClosure*, String*, int32_t, const Atom*)
{
    CallerTop(env)->throwError(PlayerErrorId::kExternalInterfaceUnavailable);
}

void fscommand(MethodEnv* env, ScriptObject*, String* command, String* args)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    if (!host || !command)
        return;
    // Converted before the call: the host runs no script, so nothing is held across a throw.
    const std::string name = Utf8Text(command);
    const std::string argument = args ? Utf8Text(args) : std::string();
    host->FSCommand("FSCommand:" + name, argument);
}

void showRedrawRegions(MethodEnv* env, ScriptObject*, bool on, uint32_t color)
{
    // The outline is always opaque, whatever alpha the colour carries.
    if (DisplayNodeHost* host = Core(env)->nodeHost())
        host->ShowRedrawRegions(on, color | 0xFF000000u);
}

} // namespace kestrel_api
