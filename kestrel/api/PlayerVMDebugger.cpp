#include "kestrel/api/PlayerVMDebugger.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <utility>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/player/CorePlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace {

// CmdSuspend's stop reason, which takes effect at the next method entry.
constexpr int32_t kSuspendReason = 4;

} // namespace

PlayerVMDebugger* PlayerVMDebugger::create(PlayerAvmCore* core, int32_t traceLevel)
{
    return new (core->getGC(), kAllocFlags) PlayerVMDebugger(core, traceLevel);
}

PlayerVMDebugger::PlayerVMDebugger(PlayerAvmCore* core, int32_t traceLevel) : Debugger(core, traceLevel), m_playerCore(core) {}

PlayerVMDebugger::~PlayerVMDebugger()
{
    setAgent(nullptr);
    m_pinned = nullptr;
    m_watchValues = nullptr;
}

bool PlayerVMDebugger::gcTrace(GC* gc, size_t cursor)
{
    gc->markItem(m_pinned);
    gc->markItem(m_watchValues);
    return Debugger::gcTrace(gc, cursor);
}

bool PlayerVMDebugger::setEnabled(bool on)
{
    const bool was = m_enabled;
    m_enabled = on;
    if (on)
        m_playerCore->activateScriptDebugger();
    return was;
}

void PlayerVMDebugger::setAgent(PlayerDebuggerLink* agent)
{
    if (agent == m_agent)
        return;
    PlayerDebuggerLink* old = m_agent;
    m_agent = nullptr;
    if (old)
        old->SetScriptRequests(nullptr);
    m_agent = agent;
    if (agent)
        agent->SetScriptRequests(this);
}

bool PlayerVMDebugger::connected() const { return m_agent && m_agent->IsConnected(); }

void PlayerVMDebugger::DebuggerConnected()
{
    // A debugger that connects debugs whatever runs, asked for or not.
    setEnabled(true);
    announce(0, false, false);
}

// ---- options

namespace {

bool SameOption(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// What the debugger's "verbose" turns on: every flag but bit 8.
constexpr uint32_t kAllVerbose = 0xFFFFFEFF;

} // namespace

bool PlayerVMDebugger::GetOption(const std::string& name, std::string& value)
{
    if (SameOption(name, "getter_timeout"))
        value = std::to_string(getterTimeout);
    else if (SameOption(name, "setter_timeout"))
        value = std::to_string(setterTimeout);
    else if (SameOption(name, "verbose"))
        value = core()->isVerbose(0xFFFFFFFF) ? "true" : "false";
    else if (SameOption(name, "trace"))
        value = std::to_string(traceLevel());
    else
        return false;
    return true;
}

bool PlayerVMDebugger::SetOption(const std::string& name, int32_t integer, bool boolean)
{
    if (SameOption(name, "getter_timeout"))
        getterTimeout = integer;
    else if (SameOption(name, "setter_timeout"))
        setterTimeout = integer;
    else if (SameOption(name, "verbose"))
        core()->config.verbose = boolean ? kAllVerbose : 0;
    else if (SameOption(name, "astrace"))
        setTraceLevel(integer);
    else
        return false;
    return true;
}

bool PlayerVMDebugger::ReportCaughtExceptions(bool on)
{
    m_playerCore->reportCaughtExceptions = on;
    return m_playerCore->reportCaughtExceptions;
}

// ---- stops

void PlayerVMDebugger::stopInDebugger()
{
    // A machine of no player has nothing to stop.
    if (!m_enabled || !m_player)
        return;
    // With nobody to stop for, debugging ends until a movie enables it again.
    if (!connected()) {
        m_enabled = false;
        m_player->waitForDebugger = false;
        return;
    }
    // The debugger's own evaluation during a stop does not stop again.
    if (m_inBreak) {
        restoreStepRequest();
        return;
    }
    m_inBreak = true;
    // The time stopped is not the script's.
    m_playerCore->pauseScriptTimer();
    if (m_agent->KnowsMovies() || !m_files.empty()) {
        reportStack();
        m_player->EnterBreak();
    }
    m_playerCore->resumeScriptTimer();
    m_player->waitForDebugger = false;
    m_inBreak = false;
    clearPins();
    refreshWatches();
    if (!connected())
        m_enabled = false;
}

void PlayerVMDebugger::reportStack()
{
    std::vector<ScriptStackFrame> frames;
    const int32_t count = countFrames();
    for (int32_t i = 0; i < count; ++i) {
        DebugFrameView* view = getFrame(i);
        if (!view)
            break;
        ScriptStackFrame f;
        DebugSourceRecord* file = nullptr;
        int32_t line = 0;
        view->sourceLocation(&file, &line);
        f.file = file ? fileIdOf(file) : -1;
        f.line = f.file >= 0 ? line : -1;
        String* name = nullptr;
        if (view->methodName(&name) && name)
            f.name = kestrel_api::Utf8Text(name);
        frames.push_back(std::move(f));
    }
    m_agent->ScriptBreakpointHit(frames);
}

bool PlayerVMDebugger::TakeStep(StepKind step)
{
    if (!m_inBreak)
        return false;
    switch (step) {
    case kStepInto: requestStepInto(); break;
    case kStepOver: requestStepOver(); break;
    case kStepOut: requestStepOut(); break;
    case kStepResume: restoreStepRequest(); break;
    }
    return true;
}

void PlayerVMDebugger::clearPins()
{
    if (m_pinned)
        GC::writeBarrier(core()->getGC(), this, &m_pinned, AtomTableObject::create(core()->getGC(), 2));
}

// ---- exceptions

bool PlayerVMDebugger::reportException(Exception* e, bool caught)
{
    if (!m_enabled || !e || !connected() || !m_agent->ScriptDebugging() || !m_playerCore->callStack)
        return false;
    if (e->flags & (Exception::kUncatchable | Exception::kSuppressTelemetry))
        return false;
    const Atom value = e->atom;
    PlayerToplevel* top = m_playerCore->playerToplevel();
    ClassClosure* overflow = top ? top->playerClass(PlayerAvmCore::kStackOverflowErrorClass) : nullptr;
    const bool isOverflow =
        overflow && isObjectAtom(value) && istype(value, overflow->ivtable()->traits);
    std::string text;
    // A toString that throws gives no text, and the report goes on.
    catchException(m_playerCore, [&] {
        if (isOverflow)
            text = kestrel_api::Utf8Text(m_playerCore->string(top->getpublicproperty(value, m_playerCore->internConstantStringLatin1("message"))));
        else
            text = kestrel_api::Utf8Text(m_playerCore->string(value));
    });
    if (e->stackTrace)
        catchException(m_playerCore, [&] { text += "\n" + kestrel_api::Utf8Text(e->stackTrace->format(m_playerCore)); });
    if (isOverflow) {
        m_agent->ScriptException(text, nullptr);
        stopAtFault();
        return true;
    }
    // The value stays pinned, so that a stop that follows can show it; outside a stop only
    // the latest, so that the values of exceptions the script catches are not kept for good.
    if (!m_inBreak)
        clearPins();
    DataRecorder record;
    record.WriteU8(caught ? 1 : 0);
    writeVariable(record, 0, "", 0, value, true);
    std::vector<uint8_t> attachment(record.Data(), record.Data() + record.Length());
    m_agent->ScriptException(text, &attachment);
    stopAtFault();
    return true;
}

void PlayerVMDebugger::EnterDebugger()
{
    // Only running code has a place to stop at.
    if (m_enabled && !m_inBreak && m_playerCore->callStack)
        stopInDebugger();
}

void PlayerVMDebugger::stopAtFault()
{
    // With break_on_fault the script stops where it threw, before any handler runs.
    if (!m_inBreak && m_agent && m_agent->ScriptFaultStops())
        stopInDebugger();
}

// ---- method entry

void PlayerVMDebugger::onMethodEntry(MethodEnv* env)
{
    (void)env;
    if (!m_enabled || m_inBreak || !m_agent || !m_player)
        return;
    if (!m_player->waitForDebugger) {
        if (!connected() || !m_agent->ScriptSuspendRequested())
            return;
    }
    if (!m_agent->ScriptDebugging()) {
        m_agent->Connect(false);
        if (!m_player->waitForDebugger)
            return;
    }
    stopInDebugger();
}

// ---- loaded code and its source files

void PlayerVMDebugger::registerAbc(PoolObject* pool, CodeBuffer* code, String* name)
{
    Debugger::registerAbc(pool, code, name);
    DebugAbcRecord* record = fileRecordAt(fileRecordCount() - 1);
    if (!record)
        return;
    ScriptPlayer* movie = m_playerCore->movieOfPool(pool);
    if (!movie)
        movie = m_playerCore->decodingMovie();
    const size_t firstNew = m_files.size();
    size_t added = 0;
    for (int32_t i = 0; i < record->fileCount(); ++i) {
        DebugSourceRecord* file = record->fileAt(i);
        if (!file || fileIdOf(file) >= 0)
            continue;
        // A file that earlier blocks have code of keeps its identifier: the debugger
        // knows it already, and its breakpoints apply to the new code too.
        const int32_t known = fileIdOfName(file->name());
        if (known >= 0) {
            m_files.push_back({file, uint32_t(known), false, movie});
            continue;
        }
        // The agent's count numbers the older scripts' files too: no two files share a number.
        const int32_t given = m_agent ? m_agent->NextFileIndex() : 0;
        m_files.push_back({file, given > 0 ? uint32_t(given) : m_nextFileId++, true, movie});
        ++added;
    }
    // Registering the movie may connect the debugger, whose connect reports tell every file.
    const bool wasConnected = connected();
    const bool listed = movie && m_agent && m_agent->ScriptMovieCode(movie);
    const bool first = !m_blockSeen || listed;
    m_blockSeen = true;
    // Code loaded while the debugger listens stops the player before it runs, so that the
    // debugger can place breakpoints in it.
    if (wasConnected && connected() && added)
        announce(firstNew, true, first);
}

void PlayerVMDebugger::announce(size_t firstNew, bool stopBeforeRun, bool complete)
{
    if (!m_agent || firstNew >= m_files.size())
        return;
    std::vector<ScriptSourceFile> files;
    for (size_t i = firstNew; i < m_files.size(); ++i)
        if (m_files[i].first)
            files.push_back({m_files[i].id, kestrel_api::Utf8Text(m_files[i].record->name()), m_files[i].movie});
    if (!files.empty())
        m_agent->ScriptFilesLoaded(files, stopBeforeRun, complete);
}

void PlayerVMDebugger::forgetMovie(const ScriptPlayer* movie)
{
    if (!movie)
        return;
    // A number that another movie's code still uses stays.
    std::vector<uint32_t> files;
    for (const SourceFile& f : m_files)
        if (f.movie == movie && std::find(files.begin(), files.end(), f.id) == files.end()
            && std::none_of(m_files.begin(), m_files.end(),
                            [&](const SourceFile& o) { return o.id == f.id && o.movie && o.movie != movie; }))
            files.push_back(f.id);
    // Its code may still run: breakpoints the debugger hears are removed stop it no more.
    std::vector<uint32_t> breakpoints;
    std::vector<std::pair<uint32_t, uint32_t>> all = m_breakpoints;
    for (const auto& [file, line] : all)
        if (std::find(files.begin(), files.end(), file) != files.end()) {
            breakpoints.push_back((file & 0xFFFF) | (line << 16));
            ClearBreakpoint(file, line);
        }
    for (SourceFile& f : m_files) {
        if (f.movie != movie)
            continue;
        f.movie = nullptr;
        // Code of the same name loaded later is a new file to the debugger.
        if (std::find(files.begin(), files.end(), f.id) != files.end())
            f.gone = true;
    }
    if (m_agent && !files.empty())
        m_agent->ScriptMovieGone(const_cast<ScriptPlayer*>(movie), files, breakpoints);
}

int32_t PlayerVMDebugger::fileIdOf(DebugSourceRecord* record) const
{
    for (const SourceFile& f : m_files)
        if (f.record == record)
            return int32_t(f.id);
    return -1;
}

int32_t PlayerVMDebugger::fileIdOfName(String* name) const
{
    for (const SourceFile& f : m_files)
        if (!f.gone && (f.record->name() == name || (f.record->name() && name && f.record->name()->equals(name))))
            return int32_t(f.id);
    return -1;
}

bool PlayerVMDebugger::SetBreakpoint(uint32_t file, uint32_t line)
{
    bool set = false;
    for (const SourceFile& f : m_files)
        if (f.id == file && setBreakpointIn(f.record, int32_t(line)))
            set = true;
    const std::pair<uint32_t, uint32_t> at{file, line};
    if (set && std::find(m_breakpoints.begin(), m_breakpoints.end(), at) == m_breakpoints.end())
        m_breakpoints.push_back(at);
    return set;
}

bool PlayerVMDebugger::ClearBreakpoint(uint32_t file, uint32_t line)
{
    bool cleared = false;
    for (const SourceFile& f : m_files)
        if (f.id == file && clearBreakpointIn(f.record, int32_t(line)))
            cleared = true;
    m_breakpoints.erase(std::remove(m_breakpoints.begin(), m_breakpoints.end(), std::make_pair(file, line)),
                        m_breakpoints.end());
    return cleared;
}

void PlayerVMDebugger::ClearAllBreakpoints()
{
    std::vector<std::pair<uint32_t, uint32_t>> all;
    all.swap(m_breakpoints);
    for (const auto& [file, line] : all)
        ClearBreakpoint(file, line);
}

bool PlayerVMDebugger::FileMethods(ScriptPlayer* movie, uint32_t file, std::vector<ScriptMethodLines>& out)
{
    if (!movie)
        return false;
    // A file the movie's later blocks also have code of lists those methods after the first's.
    bool known = false;
    for (const SourceFile& f : m_files) {
        if (f.id != file || f.movie != movie)
            continue;
        known = true;
        for (int32_t i = 0; i < f.record->methodCount(); ++i) {
            MethodInfo* m = f.record->methodAt(i);
            if (!m)
                continue;
            String* name = m->getMethodName(false);
            out.push_back({uint32_t(m->firstLinePosition()), uint32_t(m->firstSourceLine()),
                           uint32_t(m->lastSourceLine()), name ? kestrel_api::Utf8Text(name) : std::string()});
        }
    }
    return known;
}
