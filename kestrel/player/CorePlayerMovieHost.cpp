// The player core as the host of its movies' timelines.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "gc/GCHeap.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

// Passes timeline, display and script requests on to displayHost_, which may be absent; each call
// then falls back to a neutral result such as null, false or doing nothing, while work handed in
// as a callback is still run. Some state is kept by the player as well: the halted flag, the root
// movie's header and layer, and the script limits. Those setters update the player's copy first
// and then tell the host, so the two stay in step. Debug-information requests also go to the
// debugger, whether or not a host exists. The start of a movie leads on to the player's own start
// handling after the host has been told.
SObject* CorePlayer::PlaceObject(SObject* parent, const PlaceInfo& info) {
    return displayHost_ ? displayHost_->PlaceObject(parent, info) : nullptr;
}

SObject* CorePlayer::MoveObject(SObject* parent, const PlaceInfo& info) {
    return displayHost_ ? displayHost_->MoveObject(parent, info) : nullptr;
}

// Without a host the list is emptied, so the caller cannot go on with transforms left from an
// earlier call.
void CorePlayer::AncestorSoundTransforms(ScriptThread* timeline, std::vector<SoundXform>* out) {
    if (displayHost_)
        displayHost_->AncestorSoundTransforms(timeline, out);
    else
        out->clear();
}

void CorePlayer::RemoveChildAtDepth(SObject* parent, int32_t depth) {
    if (displayHost_) displayHost_->RemoveChildAtDepth(parent, depth);
}

SObject* CorePlayer::RemoveChildOfMovie(SObject* parent, int32_t depth, ScriptPlayer* movie) {
    return displayHost_ ? displayHost_->RemoveChildOfMovie(parent, depth, movie) : nullptr;
}

bool CorePlayer::GetNodeState(SObject* node, NodeState* out) {
    return displayHost_ && displayHost_->GetNodeState(node, out);
}

void CorePlayer::CopyDuplicatedState(SObject* source, SObject* copy, int32_t version) {
    if (displayHost_) displayHost_->CopyDuplicatedState(source, copy, version);
}

SObject* CorePlayer::ReplaceNode(SObject* parent, SObject* old, const PlaceInfo& info, bool carryCache) {
    return displayHost_ ? displayHost_->ReplaceNode(parent, old, info, carryCache) : nullptr;
}

// An integer second argument selects this overload; the one taking an id and up to four strings
// writes to the console instead.
void CorePlayer::ReportMessage(int32_t group, int32_t number, const char* text) {
    if (displayHost_) displayHost_->ReportMessage(group, number, text);
}

void CorePlayer::SetMovieVariable(ScriptPlayer* movie, const std::string& name, const std::string& value) {
    if (displayHost_) displayHost_->SetMovieVariable(movie, name, value);
}

void CorePlayer::QueueDebugInfoRequest(ScriptPlayer* movie, const std::string& url) {
    if (displayHost_) displayHost_->QueueDebugInfoRequest(movie, url);
    if (debugger) debugger->DebugInfoRequested(movie, url);
}

// Either side waiting is enough. The debugger is asked only when the host is absent or answers no.
bool CorePlayer::DebugInfoAwaited(ScriptPlayer* movie) {
    return (displayHost_ && displayHost_->DebugInfoAwaited(movie)) || (debugger && debugger->DebugInfoAwaited(movie));
}

void CorePlayer::MovieEnablesDebugger(ScriptPlayer* movie, const std::string& password) {
    if (displayHost_) displayHost_->MovieEnablesDebugger(movie, password);
    if (debugger) debugger->MovieEnablesDebugger(password);
}

void CorePlayer::SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex) {
    if (displayHost_) displayHost_->SetTabIndex(parent, depth, tabIndex);
}

void CorePlayer::SetBackgroundColor(uint32_t rgb) {
    if (displayHost_) displayHost_->SetBackgroundColor(rgb);
}

void CorePlayer::BeginRewind(SObject* parent) {
    if (displayHost_) displayHost_->BeginRewind(parent);
}

void CorePlayer::EndRewind(SObject* parent) {
    if (displayHost_) displayHost_->EndRewind(parent);
}

void CorePlayer::MarkSkipAdvance(SObject* node) {
    if (displayHost_) displayHost_->MarkSkipAdvance(node);
}

void CorePlayer::RegisterTimeline(ScriptThread* timeline) {
    if (displayHost_) displayHost_->RegisterTimeline(timeline);
}

void CorePlayer::ClearClipForLoad(SObject* node) {
    if (displayHost_) displayHost_->ClearClipForLoad(node);
}

// The size is capped only after the host has read it successfully. Each side is capped by itself,
// so the proportions can change: if both limits were 2000, a JPEG of 3000 by 1000 would be
// reported as 2000 by 1000. Other image kinds keep the size the host read.
bool CorePlayer::ReadImageSize(int32_t kind, const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height) {
    if (!displayHost_ || !displayHost_->ReadImageSize(kind, bytes, length, width, height)) return false;
    // A JPEG is framed no larger than the largest bitmap the movie in charge may make.
    if (kind == ScriptPlayer::kLoadJpeg) {
        *width = std::min(*width, GetMaxBitmapWidth());
        *height = std::min(*height, GetMaxBitmapHeight());
    }
    return true;
}

void CorePlayer::UnregisterTimeline(ScriptThread* timeline) {
    if (displayHost_) displayHost_->UnregisterTimeline(timeline);
}

ScriptPlayer* CorePlayer::ParentMovie(SObject* node) {
    return displayHost_ ? displayHost_->ParentMovie(node) : nullptr;
}

bool CorePlayer::HasFocus(SObject* node) { return displayHost_ && displayHost_->HasFocus(node); }

CharacterDef* CorePlayer::FindCharacterForClass(ScriptPlayer* movie, const char* className) {
    return displayHost_ ? displayHost_->FindCharacterForClass(movie, className) : nullptr;
}

CharacterDef* CorePlayer::FindRegisteredFont(ScriptPlayer* movie, const std::string& key, bool compact) {
    return displayHost_ ? displayHost_->FindRegisteredFont(movie, key, compact) : nullptr;
}

void CorePlayer::Halt() {
    // The flag goes up before the message goes out, so a console callback that asks already finds
    // the player halted.
    SetHalted(true);
    OutputMessage(kConsoleWarning, kMsgCorruptData);
}

// Clearing the flag here does not by itself make IsHalted false, because the host's own state is
// asked there too.
void CorePlayer::SetHalted(bool h) {
    halted = h;
    if (displayHost_) displayHost_->SetHalted(h);
}

// The display list halts by itself on malformed shape data met while drawing.
bool CorePlayer::IsHalted() const { return halted || (displayHost_ && displayHost_->IsHalted()); }

// CheckStack's exhausted code and the script thread's halted code must stay the same number, so a
// change to just one of them stops the build.
static_assert(CorePlayer::kStackExhausted == ScriptThread::kHalted);

// A nonzero answer from the host is returned at once. Zero from the host is not the last word: the
// player's own check still runs, as it does when there is no host.
int CorePlayer::CheckStack() {
    if (displayHost_) {
        if (int e = displayHost_->CheckStack()) return e;
    }
    return HaltWhenStackShort();
}

void CorePlayer::OnRootMovieHeader(int32_t width, int32_t height, double frameRate, double frameInterval) {
    // The header is stored before the host is told, so a host that reads it back during the call
    // sees the new values, and it is kept even with no host.
    rootHeader.received = true;
    rootHeader.width = width;
    rootHeader.height = height;
    rootHeader.frameRate = frameRate;
    rootHeader.frameInterval = frameInterval;
    if (displayHost_) displayHost_->OnRootMovieHeader(width, height, frameRate, frameInterval);
}

// The root movie is left out of the version step because OnRootMovieAttributes sets the variable
// for it. A null movie skips that step too, but the host call and the player's own start still
// happen.
void CorePlayer::OnMovieStart(ScriptPlayer* movie) {
    // Old movies loaded into a level read the player's version from their root's variable, as
    // the root movie does.
    if (movie && !movie->isRootMovie && !movie->loadParent && !movie->isLayer && !movie->dataLoad &&
        !movie->isScript3 && movie->depth > 0 && IsScriptLevel(movie->depth))
        SetMovieVariable(movie, "$version", CapabilitiesRecord().version);
    if (displayHost_) displayHost_->OnMovieStart(movie);
    // The frame timer starts once the platform has linked the root movie.
    OnMovieStart();
}

void CorePlayer::OnRootMovieAttributes(ScriptPlayer* movie) {
    // The host is told even when the movie is null; everything after the next check needs a movie.
    if (displayHost_) displayHost_->OnRootMovieAttributes(movie);
    if (!movie) return;
    // The first of the player's layers.
    if (rootLayer_) rootLayer_->Release();
    // The player keeps its own reference to the handle, held until a later root movie replaces it.
    rootLayer_ = movie->GetMovieHandle();
    rootLayer_->Retain();
    // Old movies read the player's version from their root's variable.
    SetMovieVariable(movie, "$version", CapabilitiesRecord().version);
    // The policy-file log names the movie the player's files are judged for.
    policyFiles.Log(kPolicyLogOk, kPolicyMsgRootMovie, {movie->url});
    // The rest only gathers figures for the log line. Work that every root movie needs has to
    // stand above this return.
    if (!LogChannels::Enabled(kLogExtVideo)) return;
    // The process's processor time shared over the processors, and the collector heap's size.
    double cpu = 0;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        // sysconf answers -1 when it cannot tell, so the count is raised to at least 1 to keep the
        // division below valid.
        const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        // User and system time are added in seconds, with the microsecond parts scaled by 1e-6.
        // For example, 3.0 s of user time and 1.0 s of system time on 8 processors give 0.5. This
        // is a time, not a percentage.
        cpu = (double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 + double(usage.ru_stime.tv_sec) +
               double(usage.ru_stime.tv_usec) * 1e-6) /
              double(processors);
    }
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    // The heap size is counted in pages, hence the multiplication to get bytes. Both factors
    // become doubles first, so the product cannot overflow an integer type.
    const double memory = heap ? double(heap->getTotalHeapSize()) * double(corvex::GCHeap::kPageSize) : 0.0;
    LogPrintf(kLogExtVideo, "SWFUrl=%s, SWFVersion=%d, SWFStartTime=%d, SWFCPU=%f, SWFMemory=%f\r\n",
              movie->url.c_str(), movie->version, GetTime(), cpu, memory);
}

void CorePlayer::OnTag(ScriptThread* timeline, int code, int32_t length) {
    if (displayHost_) displayHost_->OnTag(timeline, code, length);
}

void CorePlayer::QueueActions(ActionList list, ScriptThread* target, int32_t offset, int32_t length,
                              int32_t fileOffset, int32_t eventIndex) {
    if (displayHost_) displayHost_->QueueActions(list, target, offset, length, fileOffset, eventIndex);
}

// The callback has to run with or without a host, since the decoding itself is inside it; the host
// only adds the frame around it. InPseudoFrame and InCallStackGuard keep the same rule.
void CorePlayer::InAbcDecodeFrame(ScriptPlayer* movie, const std::function<void()>& decode) {
    if (displayHost_)
        displayHost_->InAbcDecodeFrame(movie, decode);
    else
        decode();
}

void CorePlayer::InPseudoFrame(const char* name, const std::function<void()>& work) {
    if (displayHost_)
        displayHost_->InPseudoFrame(name, work);
    else
        work();
}

void CorePlayer::InCallStackGuard(const std::function<void()>& work) {
    if (displayHost_)
        displayHost_->InCallStackGuard(work);
    else
        work();
}

void CorePlayer::DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) {
    if (displayHost_) displayHost_->DecodeAbcBlock(movie, bytes, length, runNow);
}

// Without a host the answer is true, unlike the other yes-or-no queries passed on here, so a
// missing host does not look like a failed binding.
bool CorePlayer::BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character) {
    return displayHost_ ? displayHost_->BindSymbolClass(movie, className, character) : true;
}

void CorePlayer::RunReadyScripts(ScriptPlayer* movie) {
    if (displayHost_) displayHost_->RunReadyScripts(movie);
}

uint32_t CorePlayer::ClipEventHandlers(ScriptThread* timeline) {
    return displayHost_ ? displayHost_->ClipEventHandlers(timeline) : 0;
}

void CorePlayer::QueueClipEvent(ScriptThread* timeline, int eventIndex, bool initList) {
    if (displayHost_) displayHost_->QueueClipEvent(timeline, eventIndex, initList);
}

void CorePlayer::SetScriptLimits(int32_t recursion, int32_t timeoutMs) {
    // Clamping comes before the narrowing to 16 bits, which would otherwise wrap: 65536 would turn
    // into 0, whereas here it becomes 65535. Negative values become 0.
    nestingLimit = uint16_t(std::clamp<int32_t>(recursion, 0, 0xFFFF));
    SetScriptTimeout(timeoutMs);
    // The script machine enforces its own copy of the limits.
    if (displayHost_) displayHost_->SetScriptLimits(recursion, timeoutMs);
}

// Only the upper end is bounded here; zero and negative values pass through and are dealt with by
// the unclamped setter.
void CorePlayer::SetScriptTimeout(int32_t ms) { SetScriptTimeoutUnclamped(std::min(ms, kLongestScriptTimeout)); }

// For callers that may go beyond kLongestScriptTimeout. Any value of zero or less is stored as 0,
// which stands for "not set".
void CorePlayer::SetScriptTimeoutUnclamped(int32_t ms) {
    // 0 makes the next read compute the default; the developer's setting replaces either.
    scriptTimeLimit = ms > 0 ? ms : 0;
    // The result is dropped on purpose: the call is made so that the limit is settled now instead
    // of at some later read.
    GetScriptTimeout();
}
