// kestrel.system.System, kestrel.system.fscommand and kestrel.external.ExternalInterface.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
}  // namespace corvex

namespace kestrel_api {

struct SystemNatives {
    // The collector's memory: its pages in bytes, and the part of them that holds nothing.
    static uint32_t totalMemory(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static double totalMemoryNumber(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static double freeMemory(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    // The process's resident memory.
    static double privateMemory(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void gc(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void setClipboard(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* text);
    // The player's frames and sound stop or go on, as when the window is hidden or shown.
    static void pause(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void resume(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    // Ends the process at once with that status, through exitProcess.
    static void exit(corvex::MethodEnv* env, corvex::ClassClosure* cls, uint32_t code);
    static void (*exitProcess)(int32_t status);
    static void pauseForGCIfCollectionImminent(corvex::MethodEnv* env, corvex::ClassClosure* cls, double imminence);
    // No page hosts a standalone player: both throw error 2067.
    static corvex::Atom externalCall(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name,
                                     int32_t restc, const corvex::Atom* restv);
};

// fscommand(command, args): the movie's command to the player, as the older scripts' FSCommand
// URLs give it.
void fscommand(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::String* command, corvex::String* args);
// kestrel.profiler.showRedrawRegions: the window outlines what each repaint covers (red unless
// a colour is given) or stops.
void showRedrawRegions(corvex::MethodEnv* env, corvex::ScriptObject* self, bool on, uint32_t color);

}  // namespace kestrel_api
