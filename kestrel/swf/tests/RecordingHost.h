/*
 * Stands in for the player around a movie: what the movie asks the host to do becomes text in log,
 * a counter or a list entry, and what it asks the host to tell comes from public fields that a
 * test sets before the call. Tests compare log as a whole or search it for pieces of a line, so
 * the wording, spacing and line ends written here are part of what they check. Placements and
 * moves share one private formatter. The collector is the one resource with a lifetime of its own:
 * it is tied both to this host and to the process's heap, whichever goes first.
 */
#pragma once
// A player core for the intake tests: records every placement as a line of text and keeps
// the halted flag. Nodes are opaque tokens; sprites get no timelines of their own here.
// Movies keep what lives on a collector (their scene tables) on one the host makes on first
// need.
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"

class RecordingHost : public MovieHost {
public:
    RecordingHost() = default;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;
    // The hook comes off before the collector is deleted, since the heap can outlive this host and
    // would otherwise call HeapGoes with a dead pointer. When the heap went first, collector_ is
    // already null and both steps are skipped.
    ~RecordingHost() override
    {
        if (collector_) {
            corvex::GCHeap::removeDestroyHook(&RecordingHost::HeapGoes, this);
            delete collector_;
        }
    }
    // On the process's heap (made when there is none); it goes with the host, or with the
    // heap when a test ends that first.
    corvex::GC* Collector() override
    {
        if (!collector_) {
            // The lock spans the check and the creation, so two callers cannot both find no heap
            // and each make one.
            corvex::GCHeap::enterLockAcquire();
            if (!corvex::GCHeap::instance())
                corvex::GCHeap::createInstance(corvex::GCHeapSettings());
            corvex::GCHeap::enterLockRelease();
            // The collector is made only once the hook is in place, so it is never left on a heap
            // that goes without telling this host. When the hook is refused the result is null,
            // and the next call tries again.
            if (corvex::GCHeap::addDestroyHook(&RecordingHost::HeapGoes, this))
                collector_ = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
        }
        return collector_;
    }
    SObject* PlaceObject(SObject* parent, const PlaceInfo& info) override
    {
        // A placement without a character leaves no line in log, so a test can show that nothing
        // was placed by the absence of "place".
        if (!info.character)
            return nullptr;
        Log("place", parent, info);
        // Each placement gets an address of its own. A deque keeps its elements where they are as
        // it grows, so tokens handed out earlier stay distinct and valid until the host goes. The
        // int behind a token is never read.
        tokens_.emplace_back(0);
        return reinterpret_cast<SObject*>(&tokens_.back());
    }
    SObject* MoveObject(SObject* parent, const PlaceInfo& info) override
    {
        // A move is logged even without a character, with id=-1, and hands back no token.
        Log("move", parent, info);
        return nullptr;
    }
    // The parent is not written, so removing a child of the root and one of a sprite at the same
    // depth give the same line.
    void RemoveChildAtDepth(SObject*, int32_t depth) override { log += "remove d=" + std::to_string(depth) + "\n"; }
    void Halt() override
    {
        // Counts halts reported by the movie; SetHalted changes the flag alone, so a test can tell
        // the two apart.
        ++haltReports;
        halted = true;
    }
    void SetHalted(bool h) override { halted = h; }
    bool IsHalted() const override { return halted; }
    void DecodeAbcBlock(ScriptPlayer*, const uint8_t*, int32_t length, bool runNow) override
    {
        log += "abc " + std::to_string(length) + (runNow ? " now\n" : " lazy\n");
    }
    bool BindSymbolClass(ScriptPlayer*, const char* name, CharacterDef* ch) override
    {
        // A null character is written as -1, and the binding is reported as done either way.
        log += std::string("bind ") + name + " " + std::to_string(ch ? ch->id : -1) + "\n";
        return true;
    }

    void QueueActions(ActionList list, ScriptThread*, int32_t, int32_t length, int32_t, int32_t) override
    {
        log += "actions list=" + std::to_string(int(list)) + " length=" + std::to_string(length) + "\n";
    }
    void RunReadyScripts(ScriptPlayer*) override { log += "run scripts\n"; }
    // The mask is the same for each timeline that asks: a test sets handlers once, for example key
    // down, key up and mouse down together.
    uint32_t ClipEventHandlers(ScriptThread*) override { return handlers; }
    void QueueClipEvent(ScriptThread*, int eventIndex, bool initList) override
    {
        // The event is logged by its index, not its mask bit: key down appears as "clip event 6".
        log += "clip event " + std::to_string(eventIndex) + (initList ? " init\n" : "\n");
    }
    void SetScriptLimits(int32_t recursion, int32_t timeoutMs) override
    {
        log += "limits " + std::to_string(recursion) + " " + std::to_string(timeoutMs) + "\n";
    }

    void UnregisterTimeline(ScriptThread*) override { ++unregistered; }
    void SetMovieVariable(ScriptPlayer*, const std::string& name, const std::string& value) override
    {
        log += "var " + name + "=" + value + "\n";
    }
    void QueueDebugInfoRequest(ScriptPlayer*, const std::string& url) override { log += "debug info " + url + "\n"; }
    void MovieEnablesDebugger(ScriptPlayer*, const std::string& password) override
    {
        log += "enable debugger " + password + "\n";
    }
    void ReportMessage(int32_t group, int32_t number, const char* text) override
    {
        // Both lists grow together, so entry i of messageTexts belongs to entry i of messages. A
        // null text is stored as an empty string, because a std::string cannot be built from null.
        messages.emplace_back(group, number);
        messageTexts.emplace_back(text ? text : "");
    }
    void OutputConsoleMessage(int32_t category, int32_t id) override { consoleMessages.emplace_back(category, id); }
    void PurgeCaches() override { ++purges; }
    bool FileAttributesCheck(ScriptPlayer*) override
    {
        ++fileAttributeChecks;
        return holdOnFileAttributes;
    }
    // With traceSeeks: rewinds, and each ShowFrame with whether it ran while catching up.
    void BeginRewind(SObject*) override
    {
        // Off by default, so tests that compare the whole log see no seek lines unless they ask
        // for them.
        if (traceSeeks)
            log += "rewind{\n";
    }
    void EndRewind(SObject*) override
    {
        if (traceSeeks)
            log += "}rewind\n";
    }
    void OnTag(ScriptThread* t, int code, int32_t) override
    {
        // The frame is written as currentFrame plus one at the time of the call: a timeline still
        // at -1 logs "frame 0".
        if (traceSeeks && code == 1)
            log += std::string("frame ") + std::to_string(t->currentFrame + 1) +
                   ((t->flags & ScriptThread::kCatchingUp) ? " catching up\n" : "\n");
    }
    ScriptPlayer* ParentMovie(SObject*) override { return parentMovie; }
    // Loaded images are as large as imageWidth x imageHeight; none when 0.
    bool ReadImageSize(int32_t, const uint8_t*, int32_t, int32_t* width, int32_t* height) override
    {
        // The width alone decides whether there is an image. On false neither output is written,
        // so the caller must not read them.
        if (imageWidth <= 0)
            return false;
        *width = imageWidth;
        *height = imageHeight;
        return true;
    }
    bool HasFocus(SObject*) override { return focused; }
    // Bindings by character id in the asking movie.
    CharacterDef* FindCharacterForClass(ScriptPlayer* movie, const char* name) override
    {
        // Null comes back for an unbound name, and also when the bound id names no character in
        // the asking movie. With {"Bits9", 9}, asking for "Bits9" looks up character 9.
        auto it = classes.find(name);
        return it == classes.end() ? nullptr : movie->FindCharacter(it->second);
    }

    // What the ActionScript 3 admission rule asks.
    std::vector<ScriptPlayer*> Layers() const override { return layers; }
    corvex::Telemetry* TelemetrySession() override { return telemetry; }
    corvex::Telemetry* telemetry = nullptr;
    bool HasScriptDomain(ScriptPlayer*) override { return scriptDomain; }
    bool HasLoaderInfo(ScriptPlayer*) override { return loaderInfo; }

    void EnableDeviceText() override { log += "device text\n"; }
    // Font classes by "name style" key, as character ids of the asking movie.
    CharacterDef* FindRegisteredFont(ScriptPlayer* movie, const std::string& key, bool compact) override
    {
        // Logged before the lookup, so a key that finds nothing still shows that it was asked for.
        log += "font class " + key + (compact ? " compact\n" : "\n");
        auto it = fontClasses.find(key);
        return it == fontClasses.end() ? nullptr : movie->FindCharacter(it->second);
    }

    // The memory statistics: the entries that count, as {category, bytes} by entry number.
    std::unique_ptr<PlayerMemoryEntry> RegisterMemory(int32_t category, int64_t bytes) override
    {
        // The caller owns the entry, and destroying it erases its row, so liveMemory shows what is
        // registered at that moment. It points into this host's map and must therefore be
        // destroyed before the host.
        struct Entry final : PlayerMemoryEntry {
            Entry(std::map<int, std::pair<int32_t, int64_t>>* m, int n) : live(m), number(n) {}
            ~Entry() override { live->erase(number); }
            std::map<int, std::pair<int32_t, int64_t>>* live;
            int number;
        };
        // Numbers start at 1 and are never reused, so memoryEntries also tells how many
        // registrations there have been, ended ones included.
        liveMemory[++memoryEntries] = {category, bytes};
        return std::make_unique<Entry>(&liveMemory, memoryEntries);
    }
    std::map<int, std::pair<int32_t, int64_t>> liveMemory;
    int memoryEntries = 0;

    std::string log;
    std::vector<ScriptPlayer*> layers;
    bool scriptDomain = false;
    bool loaderInfo = false;
    std::map<std::string, uint16_t> fontClasses;
    bool traceSeeks = false;
    std::vector<std::pair<int32_t, int32_t>> messages;
    std::vector<std::string> messageTexts; // the text of each message, in the same order
    std::vector<std::pair<int32_t, int32_t>> consoleMessages; // category, number
    bool holdOnFileAttributes = false;
    int fileAttributeChecks = 0;
    int purges = 0;
    uint32_t handlers = 0;
    int unregistered = 0;
    ScriptPlayer* parentMovie = nullptr;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    bool focused = false;
    std::map<std::string, uint16_t> classes;
    bool halted = false;
    int haltReports = 0;
    std::vector<int32_t> placedVersions; // the version each placement or move was given

private:
    // Shared by place and move. A child placement reads like "place d=3 id=1 m=[...", one without
    // a parent "place root d=0 ...". An id of -1 means no character and a name of "-" means none
    // was given.
    void Log(const char* what, SObject* parent, const PlaceInfo& info)
    {
        char line[200];
        // At most 200 bytes are written, the terminator included; longer text is cut from its end,
        // where the name stands.
        std::snprintf(line, sizeof line, "%s%s d=%d id=%d m=[%d %d %d %d %d %d] ratio=%u name=%s\n", what,
                      parent ? "" : " root", info.depth, info.character ? info.character->id : -1, info.matrix.a,
                      info.matrix.b, info.matrix.c, info.matrix.d, info.matrix.tx, info.matrix.ty, info.ratio,
                      info.hasName ? info.name.c_str() : "-");
        log += line;
        // The version is kept out of the text, in a list with one entry for each place or move
        // line, in the same order.
        placedVersions.push_back(info.version);
        // These extra lines appear only when the placement carries the part, so a plain one stays
        // a single line.
        if (info.clipActionsLength > 0)
            log += "clip actions length=" + std::to_string(info.clipActionsLength) + "\n";
        if (info.flags & PlaceInfo::kHasFilterList)
            log += "filters length=" + std::to_string(info.filterListLength) + "\n";
        if (info.flags & PlaceInfo::kHasBlendMode)
            log += "blend " + std::to_string(int(info.blendMode)) + "\n";
    }
    // Static because the heap calls it as a plain function with the host as its argument. Setting
    // the pointer to null keeps the destructor from deleting the collector a second time.
    static void HeapGoes(void* self)
    {
        auto* host = static_cast<RecordingHost*>(self);
        delete host->collector_;
        host->collector_ = nullptr;
    }
    std::deque<int> tokens_;
    // Non-null also means that the destroy hook is registered, which the destructor relies on.
    corvex::GC* collector_ = nullptr;
};
