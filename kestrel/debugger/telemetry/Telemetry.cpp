/*
 * Turns named values, spans and time marks into records on a buffered writer, and decodes the
 * commands that arrive over the same transport. Reports and replies reach the writer under a
 * WriteScope, which takes lock_ and refuses to start while inWrite_ is set. Incoming bytes go from
 * OnData into the ring reader, and ProcessCommands takes requests out of it and looks up their
 * handlers in commandTable_. The writer, filter and stream exist only while a session is open, so
 * code touching them checks sessionOpen_ or the pointer first. Public methods call one another
 * with lock_ held, so that lock has to be re-entrant.
 */
#include "kestrel/debugger/telemetry/Telemetry.h"

#include <cstring>
#include <functional>

#include "base/VMPlatform.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmMetricFilter.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

namespace {

// Bytes of the output buffer and of the command ring when a session opens.
constexpr uint32_t kInitialBufferLength = 1024;
// Estimated bytes of one command-table entry.
constexpr uint64_t kCommandEntryBytes = 18;

// HandleBuiltinCommand switches on the position in this table, so the order is fixed and a new
// name needs its own case and a larger loop bound there.
const char* const kBuiltinCommands[] = {".metric.enable",    ".metric.disable",    ".metric.isEnabled",
                                        ".bufferLength.get", ".bufferLength.set", ".spanThreshold.set"};

// Reply codes of the command protocol.
constexpr int32_t kInvalidMethod = -2;
constexpr int32_t kInvalidParameters = -3;

}  // namespace

// Holds the session lock and the in-write flag for one report, releasing
// both however the report ends.
class Telemetry::WriteScope {
public:
    // The lock is taken in the initialiser list, before the body reads the session state. Since
    // the same thread can take the lock again, inWrite_ is what stops a report made from inside
    // another report.
    explicit WriteScope(Telemetry* t) : t_(t), hold_(t->lock_) {
        if (!t->sessionOpen_ || t->inWrite_) return;
        t->inWrite_ = true;
        active_ = true;
    }
    // Only the scope that set the flag clears it, so a refused inner scope leaves the outer report
    // protected. hold_ is destroyed after this body, so the flag changes while the lock is still
    // held.
    ~WriteScope() {
        if (active_) t_->inWrite_ = false;
    }
    bool Active() const { return active_; }

private:
    Telemetry* t_;
    CriticalSectionLock hold_;
    bool active_ = false;
};

Telemetry::Telemetry(TelemetryTransport* transport) : transport_(transport) {
    RegisterBuiltinCommands();
    if (transport_) transport_->SetListener(this);
}

// The listener is removed first, so closing the transport cannot call back into an object being
// destroyed. The transport is not owned and must outlive this session.
Telemetry::~Telemetry() {
    if (transport_) transport_->SetListener(nullptr);
    SetSessionOpen(false);
}

uint64_t Telemetry::CurrentTimeMillis() const { return static_cast<uint64_t>(corvex::getCurrentTimeMillis()); }

uint64_t Telemetry::GetTime() const {
    uint64_t now = corvex::getPerformanceCounter();
    double ticks = static_cast<double>(now - startTicks_);
    // Worked in double so that the product cannot overflow 64 bits. At 10,000,000 ticks a second,
    // 25 ticks make 2.5 and are returned as 2 microseconds.
    return static_cast<uint64_t>(ticks * 1000000.0 / static_cast<double>(corvex::getPerformanceFrequency()));
}

// Runs with lock_ held by SetSessionOpen. Flush comes first because it needs the open flag and the
// writer, both gone a few lines later.
void Telemetry::CloseSession() {
    Flush();
    if (transport_) transport_->Close();
    sessionOpen_ = false;
    enabled = 0;
    // The writer was built on a raw pointer to the stream's context, so it goes before the stream
    // does.
    writer_.reset();
    filter_.reset();
    // A decoder on the stack below us keeps its stream until it has returned.
    if (decoding_ > 0)
        retired_ = std::move(stream_);
    else
        stream_ = Stream();
    inWrite_ = false;
}

void Telemetry::SetSessionOpen(bool open) {
    CriticalSectionLock hold(lock_);
    if (sessionOpen_) CloseSession();
    if (!open) return;
    Stream& st = stream_;
    st.writerTables = std::make_unique<TlmWriterTables>();
    st.readerTables = std::make_unique<TlmReaderTables>();
    st.registry = std::make_unique<TlmClassRegistry>();
    st.context = std::make_unique<TlmContext>();
    // The context keeps raw pointers to objects the stream owns on the heap. Moving the stream
    // into retired_ leaves those addresses unchanged, so a reader still in use keeps working.
    st.context->writerTables = st.writerTables.get();
    st.context->readerTables = st.readerTables.get();
    st.context->registry = st.registry.get();
    auto writer = std::make_unique<TlmBufferedWriter>(st.context.get(), this, kInitialBufferLength);
    st.reader = std::make_unique<TlmRingReader>(st.context.get(), this, kInitialBufferLength);
    filter_ = std::make_unique<TlmMetricFilter>();
    startTicks_ = corvex::getPerformanceCounter();
    // The threshold and the filter start afresh here, so what the receiver set lasts for one
    // session. Registered command handlers stay across sessions.
    spanThreshold_ = kDefaultSpanThreshold;
    lastFlushMs_ = CurrentTimeMillis();
    stream_.registry->Register(tlm::RequestTraits());
    inWrite_ = false;
    writer_ = std::move(writer);
    // Marked open before Connect, so that a close reported during the connect finds a session to
    // close, and so that the header records below are not refused by WriteScope.
    sessionOpen_ = true;
    enabled = 1;
    if (transport_) transport_->Connect();
    // 8. The header, each record only while the session is still open.
    if (sessionOpen_) WriteValue(".tlm.version", "3,2");
    if (sessionOpen_) WriteValue(".tlm.meta", 0.0);
    if (sessionOpen_) WriteValue(".tlm.date", static_cast<double>(CurrentTimeMillis()));
}

// Needs an active WriteScope, since filter_ is null without a session. Until the filter has been
// changed, names pass without a lookup.
bool Telemetry::PassesFilter(const char* name, bool dynamicName) {
    if (filter_->ChangeCount() == 0) return true;
    return dynamicName ? filter_->Match(name) : filter_->IsEnabled(name);
}

// The name is written first, then the members. The callback borrows both by reference, so the
// record must be fully written before this returns.
template <typename Members>
void Telemetry::Report(const char* name, bool dynamicName, Members members) {
    WriteScope scope(this);
    if (!scope.Active() || !PassesFilter(name, dynamicName)) return;
    TlmRecord record(tlm::ValueTraits(), [&](TlmWriter* w) {
        w->WriteString(name);
        members(w);
    });
    writer_->WriteObject(&record);
}

void Telemetry::WriteValue(const char* name, bool value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteBool(value); });
}
void Telemetry::WriteValue(const char* name, uint32_t value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteUint(value); });
}
void Telemetry::WriteValue(const char* name, int32_t value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteInt(value); });
}
void Telemetry::WriteValue(const char* name, double value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteDouble(value); });
}
void Telemetry::WriteValue(const char* name, const char* text) {
    Report(name, false, [&](TlmWriter* w) { w->WriteString(text); });
}
void Telemetry::WriteValue(const char* name, uint64_t value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteSize(value); });
}
void Telemetry::WriteValue(const char* name, int64_t value) {
    Report(name, false, [&](TlmWriter* w) { w->WriteInt64(value); });
}
void Telemetry::WriteValue(const char* name, const uint8_t* bytes, uint32_t count) {
    Report(name, false, [&](TlmWriter* w) {
        TlmByteArray wrapped(bytes, count);
        w->WriteByteArray(&wrapped);
    });
}
void Telemetry::WriteValue(const char* name, const uint32_t* values, uint32_t count) {
    Report(name, false, [&](TlmWriter* w) {
        // The values are copied, so the caller's array is only read here; a count of 0 gives an
        // empty vector.
        TlmUintVector copy(std::vector<uint32_t>(values, values + count), true);
        w->WriteUintVector(&copy);
    });
}
void Telemetry::WriteValue(const char* name, TlmObjectValue* value, bool dynamicName) {
    Report(name, dynamicName, [&](TlmWriter* w) { w->WriteObject(value); });
}
void Telemetry::WriteValue(const char* name, const TlmVariant* value, bool dynamicName) {
    Report(name, dynamicName, [&](TlmWriter* w) { w->WriteVariant(value); });
}

template <typename Value>
void Telemetry::ReportSpan(const char* name, uint64_t start, bool force, bool dynamicName, Value value) {
    WriteScope scope(this);
    if (!scope.Active() || !PassesFilter(name, dynamicName)) return;
    uint64_t now = GetTime();
    // The start must come from GetTime in this same session: the difference is unsigned, and a
    // later start would wrap to a huge span.
    uint64_t span = now - start;
    if (!force && span < spanThreshold_) return;
    // Reached only by spans that are written, so a dropped span leaves lastEventTime_ alone. After
    // an event at 100, a span from 140 to 143 is dropped at threshold 5, and a mark at 150 then
    // carries a delta of 50.
    uint64_t delta = now - lastEventTime_;
    lastEventTime_ = now;
    TlmRecord record(value ? tlm::SpanValueTraits() : tlm::SpanTraits(), [&](TlmWriter* w) {
        w->WriteString(name);
        w->WriteSize(span);
        w->WriteSize(delta);
        if (value) value(w);
    });
    writer_->WriteObject(&record);
}

void Telemetry::WriteSpan(const char* name, uint64_t start, bool force, bool dynamicName) {
    // The null function pointer makes the tests of value in ReportSpan false, which selects the
    // traits without a value and skips the call.
    ReportSpan(name, start, force, dynamicName, static_cast<void (*)(TlmWriter*)>(nullptr));
}

void Telemetry::WriteSpanValue(const char* name, uint64_t start, TlmObjectValue* value, bool force, bool dynamicName) {
    // Wrapped in std::function because ReportSpan tests value as a condition, which a capturing
    // lambda does not allow.
    ReportSpan(name, start, force, dynamicName, std::function<void(TlmWriter*)>([&](TlmWriter* w) { w->WriteObject(value); }));
}
void Telemetry::WriteSpanValue(const char* name, uint64_t start, const TlmVariant* value, bool force, bool dynamicName) {
    ReportSpan(name, start, force, dynamicName, std::function<void(TlmWriter*)>([&](TlmWriter* w) { w->WriteVariant(value); }));
}
void Telemetry::WriteSpanValue(const char* name, uint64_t start, uint32_t value, bool force, bool dynamicName) {
    ReportSpan(name, start, force, dynamicName, std::function<void(TlmWriter*)>([&](TlmWriter* w) { w->WriteUint(value); }));
}
void Telemetry::WriteSpanValue(const char* name, uint64_t start, int32_t value, bool force, bool dynamicName) {
    ReportSpan(name, start, force, dynamicName, std::function<void(TlmWriter*)>([&](TlmWriter* w) { w->WriteInt(value); }));
}
void Telemetry::WriteSpanValue(const char* name, uint64_t start, const char* text, bool force, bool dynamicName) {
    ReportSpan(name, start, force, dynamicName, std::function<void(TlmWriter*)>([&](TlmWriter* w) { w->WriteString(text); }));
}

void Telemetry::WriteTime(const char* name) {
    WriteScope scope(this);
    if (!scope.Active() || !PassesFilter(name, false)) return;
    uint64_t now = GetTime();
    // Time marks and written spans share lastEventTime_, so a delta runs from the last of either
    // kind.
    uint64_t delta = now - lastEventTime_;
    lastEventTime_ = now;
    TlmRecord record(tlm::TimeTraits(), [&](TlmWriter* w) {
        w->WriteString(name);
        w->WriteSize(delta);
    });
    writer_->WriteObject(&record);
}

void Telemetry::Flush() {
    CriticalSectionLock hold(lock_);
    if (!sessionOpen_) return;
    if (uint32_t n = writer_->Fill()) {
        // While the flag is set, a report made from within Send is dropped instead of being added
        // to the buffer that is about to be cleared. The old value is put back because a caller
        // may already have set it.
        bool saved = inWrite_;
        inWrite_ = true;
        if (transport_) transport_->Send(writer_->Buffer(), n);
        writer_->ClearFill();
        inWrite_ = saved;
    }
    if (transport_) transport_->Flush();
    lastFlushMs_ = CurrentTimeMillis();
}

// The writer has this object as its sink. Bytes sent this way leave lastFlushMs_ alone, so they do
// not put off the next timed flush in Pump.
void Telemetry::Send(const uint8_t* bytes, uint32_t count) {
    if (transport_) transport_->Send(bytes, count);
}

void Telemetry::Pump() {
    if (!sessionOpen_) return;
    ProcessCommands();
    // A command just handled may have closed the session.
    if (!sessionOpen_) return;
    // 3.-4. (Other threads may be writing meanwhile.)
    {
        CriticalSectionLock hold(lock_);
        if (!sessionOpen_) return;
        bool smallBuffer = writer_->Fill() > 0 && writer_->Requested() <= kSmallBufferLength;
        // With the default interval, 999 ms waits and 1000 ms flushes. If the wall clock is set
        // back, the unsigned difference becomes huge and the flush comes early instead of
        // stalling.
        if (!smallBuffer && CurrentTimeMillis() - lastFlushMs_ < flushIntervalMs_) return;
    }
    // Written before the flush so that the record goes out with it.
    WriteTransmitTime();
    Flush();
}

void Telemetry::WriteTransmitTime() {
    uint64_t t;
    {
        CriticalSectionLock hold(lock_);
        if (!sessionOpen_ || !transport_) return;
        // The filter is asked before the time is taken, so a disabled metric leaves the
        // transport's figure untouched.
        if (filter_->ChangeCount() != 0 && !filter_->IsEnabled(".tlm.txtime")) return;
        t = transport_->TakeTransmitTime();
    }
    if (t != 0 && sessionOpen_) WriteValue(".tlm.txtime", t);
}

void Telemetry::ProcessCommands() {
    if (!sessionOpen_) return;
    uint64_t start = GetTime();
    nestingDepth++;
    decoding_++;
    // The destructor does the cleanup in order: decoding ends, the unforced time span is written
    // if a session is open, then the depth drops.
    struct Exit {
        Telemetry* t;
        uint64_t start;
        ~Exit() {
            // 4. Also when a handler unwinds.
            t->LeaveDecoding();
            if (t->sessionOpen_) t->WriteSpan(".tlm.commandtime", start, false, false);
            if (t->nestingDepth > 0) t->nestingDepth--;
        }
    } exit{this, start};
    bool failed = false;
    // The conditions are read again on each pass because a handler can close the session, which
    // leaves stream_.reader null. A failed read ends this run.
    while (!failed && sessionOpen_ && stream_.reader && stream_.reader->Available() > 0 && !stream_.reader->Broken()) {
        TlmObjectValue* value = nullptr;
        if (!stream_.reader->ReadMessage(&value) || !value) {
            failed = true;
            continue;
        }
        if (value->GetTraits() == tlm::RequestTraits()) {
            TelemetryCommand command{static_cast<TlmRequest*>(value), this};
            // ReadMessage hands over one reference, released at the end of the pass for requests
            // and other objects alike. This second one keeps the request alive while its handler
            // runs.
            TlmValue::Retain(value);
            DispatchCommand(&command);
            TlmValue::Release(value);
        }
        TlmValue::Release(value);
    }
}

void Telemetry::OnData(const uint8_t* bytes, uint32_t count) {
    if (!stream_.reader) return;
    // Append can call Drain, and so run a command that closes the session. The raised count makes
    // CloseSession retire the reader instead of destroying it under this call.
    decoding_++;
    stream_.reader->Append(bytes, count);
    LeaveDecoding();
}

void Telemetry::LeaveDecoding() {
    // Only the outermost decoder frees the retired stream. OnData raises the count to 1 and a
    // nested ProcessCommands to 2; leaving the inner one gives 1 and keeps the stream, and leaving
    // OnData gives 0.
    if (--decoding_ == 0) retired_ = Stream();
}

// Defaulted here because the header only forward-declares most of the types the unique_ptr members
// own, and destroying them needs the full definitions.
Telemetry::Stream::Stream() = default;
Telemetry::Stream::~Stream() = default;
Telemetry::Stream::Stream(Stream&&) noexcept = default;
Telemetry::Stream& Telemetry::Stream::operator=(Stream&&) noexcept = default;

void Telemetry::SendResponse(TlmObjectValue* value) {
    if (!value || value->GetTraits() != tlm::ResponseTraits()) return;
    WriteScope scope(this);
    if (scope.Active()) writer_->WriteObject(value);
}

// An estimate in bytes that includes the transport's share, which is also handed back separately.
// Without a session only that share is counted. The six built-in commands alone add 6 * 18 = 108.
uint64_t Telemetry::MemoryUse(uint64_t* transportBytes) {
    CriticalSectionLock hold(lock_);
    uint64_t t = transport_ ? transport_->MemoryUse() : 0;
    if (transportBytes) *transportBytes = t;
    if (!sessionOpen_) return t;
    uint64_t bytes = writer_->Capacity() + stream_.reader->Capacity() + sizeof(TlmBufferedWriter) + sizeof(TlmRingReader);
    bytes += static_cast<uint64_t>(filter_->Size());
    bytes += 8 * filter_->CachedAnswers();
    bytes += stream_.writerTables->MemoryEstimate() + stream_.readerTables->MemoryEstimate();
    bytes += t;
    bytes += kCommandEntryBytes * commandTable_.size();
    bytes += sizeof(*this) + sizeof(TlmMetricFilter);
    return bytes;
}

uint32_t Telemetry::GetBufferLength() {
    CriticalSectionLock hold(lock_);
    return sessionOpen_ ? writer_->Capacity() : 0;
}

void Telemetry::SetBufferLength(uint32_t length) {
    CriticalSectionLock hold(lock_);
    if (sessionOpen_) writer_->SetBufferLength(length);
}

void Telemetry::SetMetricEnabled(const char* pattern, bool enabled) {
    CriticalSectionLock hold(lock_);
    // Without a session the setting is not kept for the next one.
    if (sessionOpen_) filter_->Set(pattern, enabled);
}

bool Telemetry::IsMetricEnabled(const char* name, bool useCache) {
    CriticalSectionLock hold(lock_);
    if (!sessionOpen_) return false;
    if (filter_->ChangeCount() == 0) return true;
    return useCache ? filter_->IsEnabled(name) : filter_->Match(name);
}

void Telemetry::RegisterBuiltinCommands() {
    // These go in at construction, and emplace does not replace, so AddCommandHandler cannot take
    // a built-in name unless it has been removed.
    for (const char* name : kBuiltinCommands) commandTable_.emplace(name, this);
}

bool Telemetry::AddCommandHandler(const char* name, TelemetryCommandHandler* handler) {
    if (!name || !handler) return false;
    // The table stores a bare pointer, so a handler must be removed before it is destroyed.
    return commandTable_.emplace(name, handler).second;
}

bool Telemetry::RemoveCommandHandler(const char* name, const TelemetryCommandHandler* handler) {
    if (!name) return false;
    auto it = commandTable_.find(name);
    if (it == commandTable_.end() || (handler && it->second != handler)) return false;
    commandTable_.erase(it);
    return true;
}

void Telemetry::DispatchCommand(TelemetryCommand* command) {
    const char* method = command->request->Method();
    if (method) {
        auto it = commandTable_.find(method);
        // A handler returning false is answered like an unknown method. The iterator is not used
        // after the call, so a handler may remove its own entry.
        if (it != commandTable_.end() && it->second->Handle(command)) return;
    }
    if (command->request->HasId()) {
        TlmResponse reply = TlmResponse::Error(kInvalidMethod, "Invalid method", command->request->Id());
        command->reply->SendResponse(&reply);
    }
}

// Returns true even for bad parameters, because the error reply has already been given here; false
// would make DispatchCommand send a second one.
bool Telemetry::HandleBuiltinCommand(TelemetryCommand* command) {
    TlmRequest* request = command->request;
    const char* method = request->Method();
    if (!method) return false;
    int which = -1;
    for (int i = 0; i < 6; i++)
        if (std::strcmp(method, kBuiltinCommands[i]) == 0) which = i;
    if (which < 0) return false;

    // The parameter is the first dense element of params.
    TlmByteArray* param = nullptr;
    if (request->Params() && request->Params()->DenseCount() > 0) {
        param = request->Params()->DenseStream();
        param->Rewind();
    }
    auto reply = [&](TlmResponse response) {
        // A request without an id gets no reply, but its command is still carried out.
        if (request->HasId()) command->reply->SendResponse(&response);
    };
    auto invalid = [&] { reply(TlmResponse::Error(kInvalidParameters, "Invalid parameters", request->Id())); };
    // An unsigned integer parameter: only the integer marker will do.
    auto readInteger = [&](uint32_t* out) {
        if (!param || param->PeekMarker() != tlm::kInteger) return false;
        *out = param->ReadUint();
        return param->ErrorState() == TlmReader::kNone;
    };

    switch (which) {
    case 0:
    case 1:
    case 2: {
        std::optional<std::string> name;
        if (param) name = param->ReadString();
        if (!name || (param && param->ErrorState() != TlmReader::kNone)) {
            invalid();
            break;
        }
        if (which == 2) {
            // The name comes from the receiver, so it is matched directly instead of through the
            // cached answers.
            reply(TlmResponse::Bool(IsMetricEnabled(name->c_str(), false), request->Id()));
        } else {
            SetMetricEnabled(name->c_str(), which == 0);
            reply(TlmResponse::Bool(true, request->Id()));
        }
        break;
    }
    case 3:
        reply(TlmResponse::Uint(GetBufferLength(), request->Id()));
        break;
    case 4:
    case 5: {
        uint32_t value;
        if (!readInteger(&value)) {
            invalid();
            break;
        }
        if (which == 4)
            SetBufferLength(value);
        else
            spanThreshold_ = value;
        reply(TlmResponse::Bool(true, request->Id()));
        break;
    }
    }
    return true;
}
