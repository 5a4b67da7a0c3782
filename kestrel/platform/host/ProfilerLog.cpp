// The profiler's log: the sink gate, formatting and escaping, the entry ring, the console
// echo, and the flush to the connected tool and the log file.
#include "kestrel/platform/host/ProfilerState.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr char kDefaultLogFileName[] = "KestrelProfiler.txt";

bool LogSinkOpen(ProfilerState& p) {
    if (p.logToFile.load(std::memory_order_relaxed)) {
        if (!p.logStarted.load(std::memory_order_relaxed)) CoreProfiler::StartLog();
        return true;
    }
    if (p.consoleSpew.load(std::memory_order_relaxed)) return true;
    return p.clientConnected.load(std::memory_order_relaxed) && p.logEnabled.load(std::memory_order_relaxed);
}

bool EntriesWanted(const ProfilerState& p) {
    return p.logToFile.load(std::memory_order_relaxed) || p.clientConnected.load(std::memory_order_relaxed);
}

int64_t TicksTo(const ProfilerState& p, uint64_t ticks, int64_t unitsPerSecond) {
    const int64_t f = p.frequency > 0 ? p.frequency : CoreProfiler::Frequency();
    return static_cast<int64_t>(static_cast<__int128>(ticks) * unitsPerSecond / f);
}

int32_t MsSinceBase(const ProfilerState& p, uint64_t now) {
    return static_cast<int32_t>(TicksTo(p, now - p.logTimeBase.load(std::memory_order_relaxed), 1000));
}

// The milliseconds, left-aligned in exactly 7 characters (a longer number keeps its first 7).
void FormatTimeField(int32_t ms, char out[16]) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", ms);
    std::snprintf(out, 16, "%-7.7s", digits);
}

void EscapeLogText(const char* text, char* out) {
    size_t n = 0;
    for (const char* c = text; *c; ++c) {
        const char* piece = *c == '&' ? "&amp;" : *c == '<' ? "&lt;" : nullptr;
        const size_t len = piece ? std::strlen(piece) : 1;
        if (n + len > CoreProfiler::kMessageLimit) break;
        if (piece)
            std::memcpy(out + n, piece, len);
        else
            out[n] = *c;
        n += len;
    }
    out[n] = '\0';
}

// Opens the entry at writeIndex for the category.
void OpenEntry(ProfilerState& p, uint32_t category, uint8_t level, int32_t code) {
    const uint64_t now = CoreProfiler::Now();
    ProfilerLogEntry& e = p.entries[p.writeIndex];
    e.t = MsSinceBase(p, now);
    e.fr_dt = static_cast<int32_t>(TicksTo(p, now - p.frameStart.load(std::memory_order_relaxed), 1000000));
    e.fe_dt = static_cast<int32_t>(TicksTo(p, now - p.categoryLastTime[category].load(std::memory_order_relaxed), 1000000));
    e.f = static_cast<int32_t>(category * 4 + (level & 3));
    e.code = code;
    e.textStart = e.textEnd = p.writePointer;
    p.categoryLastTime[category].store(now, std::memory_order_relaxed);
}

void DropOldestEntry(ProfilerState& p) {
    p.readPointer = p.entries[p.readIndex].textEnd;
    p.readIndex = (p.readIndex + 1) % ProfilerState::kEntries;
}

// Appends to the open entry's text, dropping the oldest entries whose text it overwrites.
// A text that would overwrite its own start (a trace longer than the ring) is cut there.
void AppendText(ProfilerState& p, const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t next = (p.writePointer + 1) % ProfilerState::kTextRingSize;
        bool full = false;
        while (next == p.readPointer) {
            if (p.readIndex == p.writeIndex) {
                full = true;
                break;
            }
            DropOldestEntry(p);
        }
        if (full) break;
        p.textRing[p.writePointer] = text[i];
        p.writePointer = next;
    }
    p.entries[p.writeIndex].textEnd = p.writePointer;
}

void CompleteEntry(ProfilerState& p) {
    const int32_t next = (p.writeIndex + 1) % ProfilerState::kEntries;
    if (next == p.readIndex) DropOldestEntry(p);
    p.writeIndex = next;
}

void RecordEntry(ProfilerState& p, uint32_t category, uint8_t level, int32_t code, const char* text) {
    OpenEntry(p, category, level, code);
    AppendText(p, text, std::strlen(text));
    CompleteEntry(p);
}

void EchoPrefix(ProfilerState& p, uint32_t category) {
    char field[16], time[16];
    FormatCategoryField(category, field);
    FormatTimeField(MsSinceBase(p, CoreProfiler::Now()), time);
    std::fprintf(stdout, "%s@%s: ", field, time);
}

// The formatted message in the format buffer, logged; the lock is held.
void LogFormatted(ProfilerState& p, uint32_t category, uint8_t level, int32_t code) {
    if (p.consoleSpew.load(std::memory_order_relaxed)) {
        EchoPrefix(p, category);
        if (code != 0) std::fprintf(stdout, "**** %s %8x  ****: ", code < 0 ? "Error" : "Warning", static_cast<uint32_t>(code));
        std::fprintf(stdout, "%s\n", p.formatBuffer);
        std::fflush(stdout);
    }
    if (EntriesWanted(p)) {
        EscapeLogText(p.formatBuffer, p.escapeBuffer);
        RecordEntry(p, category, level, code, p.escapeBuffer);
    }
}

bool MessagePasses(uint32_t category, uint8_t level) {
    return category < static_cast<uint32_t>(CoreProfiler::kLogCategoryCount) &&
           static_cast<int32_t>(level) <= CoreProfiler::LogCategoryLevel(category);
}

bool SendToClient(ProfilerState& p, const char* bytes, size_t count) {
    return count == 0 || p.clientSink->Send(bytes, count);
}

// The entry's text in one or two pieces.
template <typename Write>
bool WriteEntryText(const ProfilerState& p, const ProfilerLogEntry& e, Write write) {
    if (e.textEnd >= e.textStart) return write(p.textRing + e.textStart, e.textEnd - e.textStart);
    return write(p.textRing + e.textStart, ProfilerState::kTextRingSize - e.textStart) && write(p.textRing, e.textEnd);
}

void FormatCodeField(int32_t code, char out[16]) {
    if (code != 0)
        std::snprintf(out, 16, "%8x", static_cast<uint32_t>(code));
    else
        std::snprintf(out, 16, "        ");
}

void WriteFileHeader(std::FILE* file) {
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::fprintf(file, "%s\r\n\r\n\r\n", std::string(69, '-').c_str());
    std::fprintf(file, "Log started on %d/%d/%d at %d:%d:%d\r\nPlayer version %s %s\r\nBuild type: %s %s", local.tm_mon + 1,
                 local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, CoreProfiler::kPlayerVersion,
                 "Release-Debugger", "MAC", "Standalone");
    std::fputs("\r\n---------+---------+--------+----------------------------------------\r\n"
               "Time (s) |Feature  |Error   | Message\r\n"
               "---------+---------+--------+----------------------------------------\r\n",
               file);
}

std::FILE* OpenLogFile(ProfilerState& p, const char* logsFolder) {
    if (!logsFolder || !*logsFolder || !p.logFileName[0]) return nullptr;
    // The preferences folder above "Logs" may not exist yet on a first run.
    std::error_code ec;
    std::filesystem::create_directories(logsFolder, ec);
    std::string path = logsFolder;
    if (path.back() != '/') path += '/';
    path += p.logFileName;
    return std::fopen(path.c_str(), "ab");
}

bool IsPlainFileName(const char* name) {
    if (!name || !*name || std::strstr(name, "..")) return false;
    for (const char* c = name; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        const bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                        b == '.' || b == '_';
        if (!ok) return false;
    }
    return true;
}

bool SettingIsTrue(const char* value) {
    return value && (std::strncmp(value, "1", 1) == 0 || std::strncmp(value, "true", 4) == 0 ||
                     std::strncmp(value, "yes", 3) == 0);
}

int32_t WriteLogEntry(ProfilerState& p, std::FILE* file, int32_t index) {
    const ProfilerLogEntry& e = p.entries[index];
    if (p.serverEnabled.load(std::memory_order_relaxed) && p.logEnabled.load(std::memory_order_relaxed) && p.clientSink) {
        char head[128];
        const int n = std::snprintf(head, sizeof head, "<log f=\"%d\" t=\"%d\" e=\"%d\" fr_dt=\"%d\" fe_dt=\"%d\">", e.f,
                                    e.t, e.code, e.fr_dt, e.fe_dt);
        const auto send = [&](const char* b, size_t c) { return SendToClient(p, b, c); };
        if (!SendToClient(p, head, static_cast<size_t>(n)) || !WriteEntryText(p, e, send) || !SendToClient(p, "</log>\n", 7))
            return -1;
    }
    if (file) {
        char category[16], code[16];
        FormatCategoryField(static_cast<uint32_t>(e.f / 4), category);
        FormatCodeField(e.code, code);
        std::fprintf(file, "%5d.%3.3d|%s.%d|%s|", e.t / 1000, e.t % 1000, category, e.f & 3, code);
        WriteEntryText(p, e, [&](const char* b, size_t c) { return std::fwrite(b, 1, c, file) == c; });
        std::fputs("\r\n", file);
    }
    return 0;
}

}  // namespace

ProfilerState& TheProfiler() {
    static ProfilerState* state = new ProfilerState();  // lives to the end: others may log at exit
    return *state;
}

ProfilerState::ProfilerState() {
    struct GraphRow {
        const char* id;
        const char* label;
        bool rate;
    };
    static constexpr GraphRow kRows[CoreProfiler::kGraphCount] = {
        {"fps", "<label>Frame Rate</label><min>0</min><max>60</max><color>0x00ff00</color>", true},
        {"usage", "<label>Counter Usage</label><min>0</min><max>1</max><color>0x00ffff</color>", true},
        {"value_proc", "<label>Value</label><min>-1000</min><max>1000</max><color>0xff0000</color>", false},
        {"heap_proc", "<label>Heap Used</label><min>0</min><color>0xfffff0</color>", false},
        {"cpu_proc", "<label>Process Cpu Usage</label><min>0</min><max>1</max><color>0xff0000</color>", false},
        {"mem_proc", "<label>Process Mem Usage</label><min>0</min><color>0xffff00</color>", false},
    };
    for (int32_t i = 0; i < CoreProfiler::kGraphCount; ++i) {
        graphs[i].id = kRows[i].id;
        graphs[i].label = kRows[i].label;
        graphs[i].rateMode = kRows[i].rate;
    }
    frequency = CoreProfiler::Frequency();
}

void StartClock(ProfilerState& p) {
    p.frequency = CoreProfiler::Frequency();
    std::snprintf(p.calibration, sizeof p.calibration,
                  "<calibration><frequency>%i</frequency><calls>%i</calls><duration>%i</duration><unique>%i</unique>"
                  "</calibration>\n",
                  static_cast<int>(p.frequency / 1000), 0, 2, 0);
    p.ticksPerMs.store(p.frequency / 1000);
}

void FormatCategoryField(uint32_t category, char out[16]) {
    const char* name = CoreProfiler::LogCategoryName(category);
    if (name)
        std::snprintf(out, 16, "%-7.7s", name);
    else
        std::snprintf(out, 16, "%u", category);
}

void CoreProfiler::LogMessage(uint32_t category, uint8_t level, const char* format, ...) {
    ProfilerState& p = TheProfiler();
    if (!LogSinkOpen(p) || !MessagePasses(category, level) || !format) return;
    ProfilerLogLock lock(p.logLock);
    va_list args;
    va_start(args, format);
    std::vsnprintf(p.formatBuffer, sizeof p.formatBuffer, format, args);
    va_end(args);
    LogFormatted(p, category, level, 0);
}

void CoreProfiler::LogText(uint32_t category, uint8_t level, const char* text) {
    ProfilerState& p = TheProfiler();
    if (!LogSinkOpen(p) || !MessagePasses(category, level) || !text) return;
    ProfilerLogLock lock(p.logLock);
    std::snprintf(p.formatBuffer, sizeof p.formatBuffer, "%s", text);
    LogFormatted(p, category, level, 0);
}

void CoreProfiler::LogError(uint16_t category, int32_t code, const char* format, ...) {
    ProfilerState& p = TheProfiler();
    if (code == 0 || !format || !LogSinkOpen(p) || category >= kLogCategoryCount) return;
    if (LogCategoryLevel(category) < 0 && !p.errorsEnabled.load(std::memory_order_relaxed)) return;
    ProfilerLogLock lock(p.logLock);
    va_list args;
    va_start(args, format);
    std::vsnprintf(p.formatBuffer, sizeof p.formatBuffer, format, args);
    va_end(args);
    LogFormatted(p, category, 0, code);
}

bool CoreProfiler::BeginTrace() {
    ProfilerState& p = TheProfiler();
    if (!LogSinkOpen(p) || LogCategoryLevel(kTraceCategory) < 4) return false;
    p.logLock.lock();
    p.logLock.registerHold();
    if (EntriesWanted(p)) {
        OpenEntry(p, kTraceCategory, 0, 0);
        p.traceEntry = p.writeIndex;
    } else {
        p.traceEntry = -1;
    }
    return true;
}

void CoreProfiler::AppendTrace(const char* text) {
    ProfilerState& p = TheProfiler();
    if (!text) return;
    if (p.consoleSpew.load(std::memory_order_relaxed)) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (p.traceEntry != -1) AppendText(p, text, std::strlen(text));
}

void CoreProfiler::EndTrace() {
    ProfilerState& p = TheProfiler();
    if (p.traceEntry != -1) CompleteEntry(p);
    p.traceEntry = -1;
    p.logLock.unregisterHold();
    p.logLock.unlock();
}

bool CoreProfiler::TakeTrace(const char* line) {
    if (!line || !BeginTrace()) return false;
    AppendTrace(line);
    AppendTrace("\n");
    EndTrace();
    return true;
}

bool CoreProfiler::ApplySetting(const char* key, const char* value) {
    if (!key || !value) return false;
    const std::string k = key;
    if (k == "EnableKestrelProfilerServer") {
        if (SettingIsTrue(value)) EnableServer();
    } else if (k == "KestrelProfilerServerPort") {
        SetServerPort(static_cast<int32_t>(std::strtol(value, nullptr, 10)));
    } else if (k == "EnableKestrelProfilerLogToFile") {
        SetLogToFile(SettingIsTrue(value));
    } else if (k == "KestrelProfilerOutputFileName") {
        SetLogFileName(value);
    } else if (k == "EnableKestrelProfilerFeature") {
        ApplyProfilerFeature(value);
    } else if (k == "EnableKestrelProfilerErrors") {
        SetErrorsEnabled(SettingIsTrue(value));
    } else if (k == "EnableKestrelProfilerSpew") {
        SetConsoleSpew(SettingIsTrue(value));
    } else {
        return false;
    }
    return true;
}

void CoreProfiler::EnableServer() { TheProfiler().serverEnabled.store(true); }
bool CoreProfiler::ServerEnabled() { return TheProfiler().serverEnabled.load(); }
void CoreProfiler::SetServerPort(int32_t port) { TheProfiler().port.store(port); }
int32_t CoreProfiler::ServerPort() { return TheProfiler().port.load(); }
void CoreProfiler::SetConsoleSpew(bool on) { TheProfiler().consoleSpew.store(on); }
void CoreProfiler::SetErrorsEnabled(bool on) { TheProfiler().errorsEnabled.store(on); }
bool CoreProfiler::ErrorsEnabled() { return TheProfiler().errorsEnabled.load(); }
void CoreProfiler::SetLogEnabled(bool on) { TheProfiler().logEnabled.store(on); }
bool CoreProfiler::LogEnabled() { return TheProfiler().logEnabled.load(); }
bool CoreProfiler::ClientConnected() { return TheProfiler().clientConnected.load(); }
const char* CoreProfiler::LogFileName() { return TheProfiler().logFileName; }

bool CoreProfiler::SetLogFileName(const char* name) {
    if (!IsPlainFileName(name)) return false;
    ProfilerState& p = TheProfiler();
    ProfilerLogLock lock(p.logLock);
    std::snprintf(p.logFileName, sizeof p.logFileName, "%s", name);
    return true;
}

void CoreProfiler::SetLogToFile(bool on) {
    ProfilerState& p = TheProfiler();
    p.logToFile.store(on);
    if (!p.logFileName[0]) SetLogFileName(kDefaultLogFileName);
}

void CoreProfiler::SetClientSink(ProfilerClientSink* sink) {
    ProfilerState& p = TheProfiler();
    ProfilerLogLock lock(p.logLock);
    p.clientSink = sink;
    p.clientConnected.store(sink != nullptr);
}

void CoreProfiler::StartLog() {
    ProfilerState& p = TheProfiler();
    ProfilerLogLock lock(p.logLock);
    if (p.logStarted.load()) return;
    StartClock(p);
    p.logTimeBase.store(Now());
    p.logStarted.store(true);
}

void CoreProfiler::ResetLogTimeBase() {
    ProfilerState& p = TheProfiler();
    p.logTimeBase.store(Now());
    for (ProfilerGraph& g : p.graphs) g.Reset(Now(), true, p.frequency);
    p.logTimeBase.store(Now());
    ProfilerLogLock lock(p.logLock);
    p.readIndex = p.writeIndex = 0;
    p.readPointer = p.writePointer = 0;
}

int32_t CoreProfiler::FlushLog(const char* logsFolder) {
    ProfilerState& p = TheProfiler();
    std::FILE* file = p.logToFile.load() ? OpenLogFile(p, logsFolder) : nullptr;
    if (file && p.logHeaderPending) {
        WriteFileHeader(file);
        p.logHeaderPending = false;
    }
    int32_t result = 0;
    {
        ProfilerLogLock lock(p.logLock);
        while (p.readIndex != p.writeIndex) {
            const int32_t index = p.readIndex;
            result = WriteLogEntry(p, file, index);
            p.readPointer = p.entries[index].textEnd;
            p.readIndex = (index + 1) % ProfilerState::kEntries;
            if (result < 0) break;
        }
    }
    if (file) std::fclose(file);
    return result;
}
