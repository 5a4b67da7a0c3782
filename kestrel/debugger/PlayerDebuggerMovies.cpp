// The movies the agent debugs: their debug information, the scripts and breakpoints reported
// for them, the swf list that gives each movie its index, and the breakpoint requests.
#include <cstdlib>

#include "kestrel/debugger/DebuggerMessageReader.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/URLStream.h"

namespace {

// As an index it asks SendSwfInfo for the whole list. SwfIndexOf's -1 narrows to this same value,
// so a movie must be listed before its index is passed on.
constexpr uint16_t kAllMovies = 0xFFFF;
// Stop reason of a player that waits for the debugger after its debug information arrived.
constexpr int32_t kStopDebugInfo = 7;

// Gathers a movie's debug information for the agent; either may be gone when it arrives.
class DebugInfoLoad : public DataLoadListener {
public:
    // The handle is retained because the load can outlive the movie; its target then tells whether
    // the movie is still there. The agent is held weakly for the same reason.
    DebugInfoLoad(std::weak_ptr<PlayerDebugger*> agent, ScriptPlayerHandle* movie) : agent_(std::move(agent)), movie_(movie) {
        movie_->Retain();
    }
    ~DebugInfoLoad() override { movie_->Release(); }
    void OnDataProgress(int64_t, int64_t) override {}
    void OnDataHTTPStatus(int32_t) override {}
    // Each call replaces the bytes held before instead of adding to them; a negative count is
    // taken as 0.
    void OnDataBytes(const uint8_t* bytes, int32_t count) override { bytes_.assign(bytes, bytes + std::max(count, 0)); }
    // LoadSwd runs first because it takes the movie off the waiting list, even when it refuses the
    // header. The test after it can then let the movie start in either case.
    void OnDataLoaded(const std::string* text) override {
        std::shared_ptr<PlayerDebugger*> agent = agent_.lock();
        ScriptPlayer* movie = movie_->target;
        if (!agent || !movie) return;
        // A failed load: the movie is debugged without debug information.
        if (!text) bytes_.clear();
        (*agent)->LoadSwd(bytes_.empty() ? nullptr : bytes_.data(), int32_t(bytes_.size()), movie);
        // The movie waited for this file: one whose bytes have all come starts now; one still
        // loading starts as its own bytes come.
        if (!(*agent)->IsPlayerWaiting(movie) && movie->ImageComplete()) movie->StartMovie();
    }

private:
    std::weak_ptr<PlayerDebugger*> agent_;
    ScriptPlayerHandle* movie_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

void PlayerDebugger::DebugInfoRequested(ScriptPlayer* movie, const std::string& url) {
    if (!player_ || !movie) return;
    auto load = std::make_shared<DebugInfoLoad>(self_, movie->GetMovieHandle());
    // On the list before the load begins: if the load ended within LoadURL, LoadSwd would still
    // find the movie to remove, and it would not be left waiting.
    AddWaitingPlayer(movie);
    player_->LoadURL(url, LoadTarget::Object(std::move(load)), loadflags::kDebugInfo, movie);
}

void PlayerDebugger::AddWaitingPlayer(ScriptPlayer* movie) {
    if (!movie || IsPlayerWaiting(movie)) return;
    Movie m;
    m.handle = movie->GetMovieHandle();
    // The list entry owns this reference; RemoveWaitingPlayer or ForgetMovies gives it back.
    // Movies are listed here once, so one removal is enough.
    m.handle->Retain();
    waiting_.push_back(m);
}

bool PlayerDebugger::IsPlayerWaiting(ScriptPlayer* movie) const {
    // An entry whose movie is gone yields null, so a null argument must be refused or it would
    // match that entry.
    for (const Movie& m : waiting_)
        if (movie && m.Get() == movie) return true;
    return false;
}

void PlayerDebugger::RemoveWaitingPlayer(ScriptPlayer* movie) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!movie || it->Get() != movie) continue;
        it->handle->Release();
        waiting_.erase(it);
        return;
    }
}

// The result points into movies_ and does not survive an entry being added or erased.
PlayerDebugger::Movie* PlayerDebugger::Registered(ScriptPlayer* movie) {
    for (Movie& m : movies_)
        if (movie && m.Get() == movie) return &m;
    return nullptr;
}

// The position in swfList_ is the movie's number in the debugger's messages. RemoveMovie leaves
// that list alone, so the numbers of the others do not shift.
int32_t PlayerDebugger::SwfIndexOf(ScriptPlayer* movie) {
    for (size_t i = 0; i < swfList_.size(); ++i)
        if (movie && swfList_[i].Get() == movie) return int32_t(i);
    return -1;
}

// stoppedMovie_ is a handle, so a movie that went away during the stop reads as null here.
ScriptPlayer* PlayerDebugger::StoppedMovie() { return stoppedMovie_ ? stoppedMovie_->target : nullptr; }

bool PlayerDebugger::IsMovieCode(const uint8_t* code) {
    for (const Movie& m : movies_) {
        const ScriptBuffer* b = m.Get() ? m.Get()->Buffer() : nullptr;
        // The first byte itself does not count: in a buffer of 100 bytes, offsets 1 to 99 are the
        // movie's code.
        if (b && b->data && code > b->data && code < b->data + b->length) return true;
    }
    return false;
}

// Movies that are gone hold nothing up, and an empty list counts as loaded.
bool PlayerDebugger::AllMoviesLoaded() {
    for (const Movie& m : movies_)
        if (m.Get() && !m.Get()->loadComplete) return false;
    return true;
}

void PlayerDebugger::MovieEnablesDebugger(const std::string& password) {
    // The attempt a new password starts tries the configured host first.
    SetConfiguredHostFirst(true);
    SetPassword(password.c_str());
}

// Returns false for a null movie or a wrong header, and the movie is then not registered. No bytes
// at all is a different case: the movie is registered with empty debug information and the result
// is true.
bool PlayerDebugger::LoadSwd(const uint8_t* bytes, int32_t count, ScriptPlayer* movie) {
    if (!movie) return false;
    // The fetch is over, whatever it brought.
    RemoveWaitingPlayer(movie);
    // 1: a wrong header changes nothing.
    const bool given = bytes && count > 0;
    if (given && !MovieDebugInfo::HeaderIsValid(bytes, count)) return false;
    // 2, 5.
    RegisterMovie(movie);
    // A movie that already has debug information keeps its object, which is filled again below.
    if (!movie->debugInfo) movie->debugInfo = std::make_unique<MovieDebugInfo>();
    MovieDebugInfo& info = *movie->debugInfo;
    info.agent = this;
    info.listener = this;
    info.hasMovieId = movie->hasDebugId;
    info.movieId = movie->debugId;
    // 3, 4.
    info.bytes.assign(bytes, bytes + (given ? count : 0));
    // Each arrival makes the ready message due once more; SendDebugInfoReady marks it sent.
    debugInfoReadySent_ = false;
    // File indexes come from the agent, which numbers the files across its movies. Reading must
    // come before the reports, which go through info.scripts.
    if (given) info.Read(bytes, count, [this] { return NextFileIndex(); });
    if (connected_) {
        if (swfLoadMessages && !info.swfInfoSent) {
            // RegisterMovie has listed the movie by now, so the index is never -1.
            SendSwfInfo(uint16_t(SwfIndexOf(movie)));
            info.swfInfoSent = true;
        }
        SendScripts(movie);
        SendBreakpointList(movie);
        // Marks the end of the scripts and breakpoints sent for this movie, so it has to follow
        // both.
        SendEmpty(debugger::EvtScriptsDone);
        SendDebugInfoReady();
    }
    AwaitDebugger();
    return true;
}

// The player is set waiting unless an attempt was made while debugging is enabled and it brought
// no connection; then there is no debugger to wait for. The second test starts an attempt, but not
// before a password is set and the registered movies have loaded, so with several movies the last
// to arrive starts it.
void PlayerDebugger::AwaitDebugger() {
    // The player waits for the debugger to look at what arrived.
    if (!connectAttempted_ || connected_ || !enabled_) {
        // ActionRunEnded keeps this reason as long as the player's waitForDebugger is set.
        stopReason = kStopDebugInfo;
        if (player_) player_->SetWaitForDebugger();
    }
    if ((!connectAttempted_ || !enabled_) && !connected_ && password_ && AllMoviesLoaded()) Connect(false);
}

// The two lists hold a reference each and are checked apart: OnMovieLoaded may have listed a movie
// that was never registered, and it must not get a second index.
void PlayerDebugger::RegisterMovie(ScriptPlayer* movie) {
    if (!Registered(movie)) {
        Movie m;
        m.handle = movie->GetMovieHandle();
        m.handle->Retain();
        movies_.push_back(m);
    }
    if (SwfIndexOf(movie) < 0) {
        Movie listed;
        listed.handle = movie->GetMovieHandle();
        listed.handle->Retain();
        swfList_.push_back(listed);
    }
}

// Returns true just the first time for a movie; for further code of a registered movie nothing is
// sent and no wait begins.
bool PlayerDebugger::ScriptMovieCode(ScriptPlayer* movie) {
    // Its debug information is in its code: the machine's side tells its files.
    if (!movie || Registered(movie)) return false;
    RegisterMovie(movie);
    if (connected_ && swfLoadMessages) SendSwfInfo(uint16_t(SwfIndexOf(movie)));
    // Its code is its debug information: the player waits for the debugger as for a file that
    // arrived, and a movie that enabled debugging connects now that it is here.
    AwaitDebugger();
    return true;
}

// For a registered movie without a connection, the last load decides: with no password the player
// is let go, otherwise an ActionScript 1/2 movie starts the connection. Movies that are not
// registered are merely listed, which gives them an index.
void PlayerDebugger::OnMovieLoaded(ScriptPlayer* movie) {
    if (!movie) return;
    if (Registered(movie) && !connected_) {
        if (AllMoviesLoaded()) {
            if (!password_) {
                if (player_) player_->ResumeFromBreak(false);
                // Nothing is lost by skipping the listing below: a registered movie was listed by
                // RegisterMovie.
                return;
            }
            if (!movie->isScript3) Connect(false);
        }
    }
    if (movie->loadKind == ScriptPlayer::kLoadMovie && SwfIndexOf(movie) < 0) {
        Movie listed;
        listed.handle = movie->GetMovieHandle();
        listed.handle->Retain();
        swfList_.push_back(listed);
        if (swfLoadMessages) SendSwfInfo(uint16_t(swfList_.size() - 1));
    }
}

// The file indexes and breakpoints are copied out first, as the report needs them after the
// movie's debug information is cut off from the agent.
void PlayerDebugger::RemoveMovie(ScriptPlayer* movie) {
    if (!Registered(movie)) return;
    std::vector<uint32_t> files, breakpoints;
    if (movie->debugInfo) {
        MovieDebugInfo& info = *movie->debugInfo;
        for (const auto& [index, script] : info.scripts) files.push_back(uint32_t(index));
        breakpoints = info.BreakpointLocations();
        // The debug information belongs to the movie and may live on after this, so it must not
        // keep pointers to the agent.
        info.agent = nullptr;
        info.listener = nullptr;
    }
    ReportRemovedAndUnregister(movie, files, breakpoints);
}

// The caller supplies the files and breakpoints of a movie whose code is its debug information,
// because movie->debugInfo does not list them.
void PlayerDebugger::ScriptMovieGone(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                                     const std::vector<uint32_t>& breakpoints) {
    if (Registered(movie)) ReportRemovedAndUnregister(movie, files, breakpoints);
}

// The debugger is told while it is connected; the registration ends in either case. The entry in
// swfList_ stays: after the movie at index 0 is removed, the next one is still index 1.
void PlayerDebugger::ReportRemovedAndUnregister(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                                                const std::vector<uint32_t>& breakpoints) {
    if (connected_) {
        for (uint32_t index : files) SendU32(debugger::EvtScriptRemoved, index);
        if (!breakpoints.empty()) {
            Begin(debugger::EvtBreakpointsRemoved);
            recorder_.WriteU32(uint32_t(breakpoints.size()));
            for (uint32_t location : breakpoints) recorder_.WriteU32(location);
            Finish();
        }
    }
    for (auto it = movies_.begin(); it != movies_.end(); ++it) {
        if (it->Get() != movie) continue;
        // stoppedMovie_ holds no reference of its own, so it has to be cleared before the entry's
        // reference is released.
        if (stoppedMovie_ == it->handle) stoppedMovie_ = nullptr;
        it->handle->Release();
        movies_.erase(it);
        return;
    }
}

// One movie can be in three lists, with a reference for each, so each list releases its own. The
// pointers back to the agent are cleared through the handle before that handle is released.
void PlayerDebugger::ForgetMovies() {
    for (Movie& m : movies_) {
        if (ScriptPlayer* movie = m.Get(); movie && movie->debugInfo) {
            movie->debugInfo->agent = nullptr;
            movie->debugInfo->listener = nullptr;
        }
        m.handle->Release();
    }
    movies_.clear();
    for (Movie& m : swfList_) m.handle->Release();
    swfList_.clear();
    for (Movie& m : waiting_) m.handle->Release();
    waiting_.clear();
    stoppedMovie_ = nullptr;
}

// True means that the movie is listed, even when swfLoadMessages is off and nothing was sent.
bool PlayerDebugger::ReportSwfInfoIfListed(ScriptPlayer* movie) {
    const int32_t index = SwfIndexOf(movie);
    if (index < 0) return false;
    if (swfLoadMessages) SendSwfInfo(uint16_t(index));
    return true;
}

// ---- reports

void PlayerDebugger::SendScripts(ScriptPlayer* movie) {
    if (!movie || !movie->debugInfo) return;
    const uint32_t swf = uint32_t(SwfIndexOf(movie));
    const MovieDebugInfo& info = *movie->debugInfo;
    Begin(debugger::EvtScriptCount);
    recorder_.WriteU32(uint32_t(info.scripts.size()));
    recorder_.WriteU32(swf);
    Finish();
    for (const auto& [index, script] : info.scripts) {
        Begin(debugger::EvtScript);
        recorder_.WriteU32(uint32_t(index));
        recorder_.WriteU32(script.flags);
        recorder_.WriteString(script.name);
        recorder_.WriteString(script.source);
        recorder_.WriteU32(swf);
        Finish();
    }
}

void PlayerDebugger::WriteLocation(uint32_t location) {
    if (wideLineDebugger) {
        recorder_.WriteU32(location & 0xFFFF);
        recorder_.WriteU32(location >> 16);
    } else {
        recorder_.WriteU32(location);
    }
}

void PlayerDebugger::SendBreakpointSet(uint32_t file, uint32_t line, uint32_t location) {
    Begin(debugger::EvtBreakpoints);
    recorder_.WriteU32(1);
    // The wide form needs the file and line as they were given: HandleBreakpointRequest leaves
    // location at 0 there, so they could not be taken from it.
    if (wideLineDebugger) {
        recorder_.WriteU32(file);
        recorder_.WriteU32(line);
    } else {
        recorder_.WriteU32(location);
    }
    Finish();
}

void PlayerDebugger::SendBreakpointList(ScriptPlayer* movie) {
    if (!movie) {
        for (const Movie& m : movies_) SendBreakpointList(m.Get());
        return;
    }
    if (!movie->debugInfo) return;
    Begin(debugger::EvtBreakpoints);
    recorder_.WriteU32(uint32_t(movie->debugInfo->breakpointLocations.size()));
    for (uint32_t location : movie->debugInfo->breakpointLocations) WriteLocation(location);
    Finish();
}

void PlayerDebugger::SendDebugInfoReady() {
    // Due once per arrival of debug information, so never before the first.
    if (!connected_ || debugInfoReadySent_ || movies_.empty()) return;
    // One movie whose ids disagree holds the message back for the whole player; movies without
    // debug information do not. The next LoadSwd tries again.
    for (const Movie& m : movies_)
        if (ScriptPlayer* movie = m.Get(); movie && movie->debugInfo && !movie->debugInfo->DebugIdsAgree()) return;
    SendEmpty(debugger::EvtDebugInfoReady);
    debugInfoReadySent_ = true;
}

// For an index without a living movie the record ends after the index and a zero handle, 12 bytes
// in all. A reader must look at the handle before it reads on.
void PlayerDebugger::WriteSwfRecord(uint16_t index) {
    ScriptPlayer* movie = index < swfList_.size() ? swfList_[index].Get() : nullptr;
    recorder_.WriteU32(index);
    // The movie is known by its handle's address, which stays while it is listed.
    recorder_.WriteU64(movie ? uint64_t(reinterpret_cast<uintptr_t>(swfList_[index].handle)) : 0);
    if (!movie) return;
    const MovieDebugInfo* info = movie->debugInfo.get();
    recorder_.WriteU8(info ? 0 : 1);
    recorder_.WriteU8(movie->isScript3 ? 1 : 0);
    recorder_.WriteU16(0);
    recorder_.WriteU32(uint32_t(movie->fileLength > 0 ? movie->fileLength : 0));
    recorder_.WriteU32(info ? uint32_t(info->bytes.size()) : 0);
    recorder_.WriteU32(info ? uint32_t(info->scripts.size()) : 0);
    recorder_.WriteU32(info ? uint32_t(info->LineEntryCount()) : 0);
    recorder_.WriteU32(info ? uint32_t(info->breakpointOffsets.size()) : 0);
    // The URL's parts: port, path, the whole URL and the authority.
    const std::string& url = movie->url;
    // A URL without "://" is sent whole as the path, with an empty authority and port 0.
    std::string authority, path = url;
    uint32_t port = 0;
    if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t slash = url.find('/', start);
        authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // A URL that ends with its authority still has a path, the single slash.
        path = slash == std::string::npos ? std::string("/") : url.substr(slash);
        if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
            // The digits are read before resize cuts them off: "host:8080" gives port 8080 and
            // leaves "host". Without a colon the port stays 0.
            port = uint32_t(std::strtoul(authority.c_str() + colon + 1, nullptr, 10));
            authority.resize(colon);
        }
    }
    recorder_.WriteU32(port);
    recorder_.WriteString(path);
    recorder_.WriteString(url);
    recorder_.WriteString(authority);
    recorder_.WriteU32(info ? uint32_t(info->modules.size()) : 0);
    if (info)
        for (const auto& [module, file] : info->modules) {
            recorder_.WriteU64(module);
            recorder_.WriteU32(uint32_t(file));
        }
}

// The body begins with the number of records. A single index gives 1 even when no movie is there,
// followed by the short record of WriteSwfRecord.
void PlayerDebugger::SendSwfInfo(uint16_t index) {
    Begin(debugger::EvtSwfInfo);
    if (index == kAllMovies) {
        recorder_.WriteU16(uint16_t(swfList_.size()));
        for (size_t i = 0; i < swfList_.size(); ++i) WriteSwfRecord(uint16_t(i));
    } else {
        recorder_.WriteU16(1);
        WriteSwfRecord(index);
    }
    Finish();
}

void PlayerDebugger::ReportSwd(uint16_t index) {
    ScriptPlayer* movie = index < swfList_.size() ? swfList_[index].Get() : nullptr;
    Begin(debugger::EvtSwd);
    if (movie && movie->debugInfo && !movie->debugInfo->bytes.empty())
        recorder_.WriteBytes(movie->debugInfo->bytes.data(), int32_t(movie->debugInfo->bytes.size()));
    Finish();
}

// ---- breakpoint requests

void PlayerDebugger::HandleBreakpointRequest(uint32_t type, DebuggerMessageReader& reader) {
    using namespace debugger;
    // Answered before anything is read, since this request needs no location. It also goes to
    // script_, which keeps breakpoints of its own.
    if (type == CmdClearAllBreakpoints) {
        for (const Movie& m : movies_)
            if (ScriptPlayer* movie = m.Get(); movie && movie->debugInfo) movie->debugInfo->ClearAllBreakpoints();
        if (script_) script_->ClearAllBreakpoints();
        return;
    }
    // 1: the location after the skipped word.
    reader.ReadU32();
    // location stays 0 in the wide form, and the search below takes that as no location.
    uint32_t file = 0, line = 0, location = 0;
    if (wideLineDebugger) {
        file = reader.ReadU32();
        line = reader.ReadU32();
    } else {
        location = reader.ReadU32();
        file = location & 0xFFFF;
        line = location >> 16;
    }
    if (type == CmdClearBreakpoint) {
        // 5: no reply.
        for (const Movie& m : movies_)
            if (ScriptPlayer* movie = m.Get(); movie && movie->debugInfo) movie->debugInfo->ClearBreakpoint(location);
        return;
    }
    // 3: the first movie with code there takes it. The wide form gives these movies no
    // location of theirs (0), so none of them takes it.
    bool accepted = false;
    for (const Movie& m : movies_) {
        ScriptPlayer* movie = m.Get();
        if (movie && movie->debugInfo && location != 0 && movie->debugInfo->SetBreakpoint(location)) {
            accepted = true;
            break;
        }
    }
    if (accepted) {
        SendBreakpointSet(file, line, location);
    } else if (notifyOnFailure) {
        // A count of 0 in the message that otherwise confirms a breakpoint tells the debugger it
        // was refused. Without notifyOnFailure a refusal gets no answer.
        SendU32(EvtBreakpoints, 0);
    }
}
