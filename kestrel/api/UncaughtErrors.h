// Errors that no script caught, offered as an UncaughtErrorEvent to the "uncaughtError"
// listeners of the failing movie's LoaderInfo and of the Loaders (with their LoaderInfos)
// that contain it, outermost first while capturing and innermost first while bubbling.
// Listeners in a sandbox that may not script the failing movie's are left out.
#pragma once

class PlayerAvmCore;
class ScriptPlayer;

#include "vm/core/Atom.h"

namespace corvex {
class Exception;
class ScriptObject;
}

namespace kestrel_api {

// The movie whose code threw: that of `called`, the function the player called, when its call
// failed before it ran (a wrong argument count); else the innermost script frame of the error's
// stack that belongs to a movie; else the root movie.
ScriptPlayer* FailingMovieOf(PlayerAvmCore* core, corvex::Exception* e, const corvex::ScriptObject* called = nullptr);

// True when a listener prevented the event's default: the error counts as handled. Errors
// thrown while offering, listeners' own among them, are dropped.
bool OfferUncaughtError(PlayerAvmCore* core, corvex::Exception* e, const corvex::ScriptObject* called = nullptr);
// The same for any value (an error object, or an error event nobody heard) of that movie.
bool OfferUncaughtErrorValue(PlayerAvmCore* core, corvex::Atom error, ScriptPlayer* failing);

class EventDispatcherObject;
class EventObject;
// An error event that nobody listened for, offered as above for the dispatcher's movie: true
// when it is still unhandled afterwards, and so is to be reported.
bool OfferUnhandledError(EventDispatcherObject* dispatcher, EventObject* errorEvent);

}  // namespace kestrel_api
