/*
 * Starts data, sound and clip loads for scripts and brings their outcome back as script events.
 * Each such load gets a listener, which calls no script handler itself but queues a closure in the
 * shared State; DeliverEvents later runs that queue in order. A finished clip load also leaves a
 * pending init, which DeliverInits turns into onLoadInit once the movie has started. Listeners
 * hold State weakly and may outlive ScriptLoads: its destructor clears the interpreter pointer,
 * after which late calls queue nothing. Objects awaiting an answer stay interpreter roots until
 * their last event has run.
 */
#include "kestrel/avm1/ScriptLoads.h"

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/media/sound/SoundId3.h"
#include "kestrel/media/sound/StreamedMp3.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

// ScriptLoads holds the lasting reference. DeliverEvents and DeliverInits take another while they
// run, so an event that destroys the loads does not free the lists under them.
struct ScriptLoads::State {
    Interpreter* in = nullptr;  // null once the loads went
    std::deque<std::function<void(Interpreter&)>> events;
    // Completed clip loads waiting for their movie's first frame.
    struct PendingInit {
        // Retained, and the loader rooted, when OnLoaderEvent makes the record; DeliverInits gives
        // both back.
        ScriptPlayerHandle* movie = nullptr;
        uint64_t serial = 0;
        ScriptObject* loader = nullptr;
        ClipRef clip;
        int32_t version = 0;
    };
    std::vector<PendingInit> inits;
    std::vector<std::function<bool(Interpreter&)>> tickers;
    // Starts at 1 because DeliverInits marks a record that gets no init with serial 0.
    uint64_t nextSerial = 1;

    void Queue(std::function<void(Interpreter&)> event) { events.push_back(std::move(event)); }
};

namespace {

using State = ScriptLoads::State;

// Keeps a load's object alive until the load has told it its end.
class Rooted {
public:
    Rooted(const std::shared_ptr<State>& state, ScriptObject* o) : state_(state), object_(o) { state->in->AddRoot(o); }
    ~Rooted() { Drop(); }
    Rooted(const Rooted&) = delete;
    Rooted& operator=(const Rooted&) = delete;
    // Can be called repeatedly: the object is cleared the first time, and events still queued then
    // find get() null and skip their call.
    void Drop() {
        if (auto s = state_.lock(); s && s->in && object_) s->in->RemoveRoot(object_);
        object_ = nullptr;
    }
    ScriptObject* get() const { return object_; }

private:
    std::weak_ptr<State> state_;
    ScriptObject* object_;
};

class DataListener final : public DataLoadListener {
public:
    DataListener(const std::shared_ptr<State>& state, ScriptObject* target, int32_t version)
        : state_(state), target_(std::make_shared<Rooted>(state, target)), version_(version) {}
    // A load that goes away without an answer, including one that never started, reports failure
    // here. After a real answer or Withdraw, done_ makes this do nothing.
    ~DataListener() override { OnDataLoaded(nullptr); }

    void OnDataProgress(int64_t loaded, int64_t total) override {
        Queue([loaded, total](Interpreter& in, ScriptObject* o) {
            in.SetMemberByName(o, "_bytesLoaded", ScriptAtom::Number(double(loaded)), kDontEnum | kDontDelete);
            if (total >= 0)
                in.SetMemberByName(o, "_bytesTotal", ScriptAtom::Number(double(total)), kDontEnum | kDontDelete);
        });
    }
    void OnDataHTTPStatus(int32_t status) override {
        const int32_t version = version_;
        Queue([status, version](Interpreter& in, ScriptObject* o) {
            // Only the data objects have the event; any other object taking the answer hears
            // of its text alone.
            if (o->Kind() != ObjectKind::kXML && o->Kind() != ObjectKind::kLoadVars) return;
            in.CallHandler(o, "onHTTPStatus", {ScriptAtom::Int(status)}, version);
        });
    }
    void OnDataLoaded(const std::string* text) override {
        if (done_) return;
        done_ = true;
        const int32_t version = version_;
        const bool ok = text != nullptr;
        // The event runs later, so it needs its own copy of the text. An empty text is still a
        // success and gives onData an empty string; a null pointer gives it a default atom.
        const std::string copy = ok ? *text : std::string();
        std::shared_ptr<Rooted> target = target_;
        Queue([=](Interpreter& in, ScriptObject* o) {
            in.CallHandler(o, "onData", {ok ? ScriptAtom::Utf8(copy.c_str()) : ScriptAtom()}, version);
            target->Drop();
        });
    }
    // The object is let go with the listener.
    void Withdraw() override { done_ = true; }

private:
    void Queue(std::function<void(Interpreter&, ScriptObject*)> event) {
        auto s = state_.lock();
        if (!s || !s->in) return;
        std::shared_ptr<Rooted> target = target_;
        // The closure shares the Rooted, so the object stays rooted until the event has run even
        // if the listener goes first. It is checked only then, as an earlier event may have
        // dropped it.
        s->Queue([target, event](Interpreter& in) {
            if (target->get()) event(in, target->get());
        });
    }

    std::weak_ptr<State> state_;
    std::shared_ptr<Rooted> target_;
    int32_t version_;
    bool done_ = false;
};

// The owner token ties the callbacks to one load of the sound object: once it expires, neither
// they nor onLoad are run, but the object's root is still dropped.
class SoundListener final : public SoundLoadListener {
public:
    SoundListener(const std::shared_ptr<State>& state, ScriptObject* sound, int32_t version, std::weak_ptr<void> owner,
                  std::function<void(ScriptPlayer*)> onLayer, std::function<void(bool)> onLoaded,
                  std::shared_ptr<StreamedMp3Source> streamed, std::function<void()> onTag)
        : state_(state), sound_(std::make_shared<Rooted>(state, sound)), version_(version), owner_(std::move(owner)),
          onLayer_(std::move(onLayer)), onLoaded_(std::move(onLoaded)), streamed_(std::move(streamed)),
          onTag_(std::move(onTag)) {}
    ~SoundListener() override { OnSoundLoaded(false); }

    void OnSoundLayer(ScriptPlayer* layer) override {
        if (onLayer_ && !owner_.expired()) onLayer_(layer);
    }
    void OnSoundData(ScriptPlayer* layer) override {
        const std::vector<uint8_t>& bytes = layer->SoundLoadBytes();
        if (streamed_) streamed_->Update(bytes.data(), bytes.size());
        // The file's leading tag is told as soon as the whole of it has come, not at the end.
        if (done_ || tagTold_ || !onTag_ || !HasWholeId3v2(bytes.data(), bytes.size())) return;
        // Set before queuing, because data keeps arriving and the tag would be queued again with
        // each piece.
        tagTold_ = true;
        auto s = state_.lock();
        if (!s || !s->in) return;
        std::shared_ptr<Rooted> sound = sound_;
        std::weak_ptr<void> owner = owner_;
        std::function<void()> tag = onTag_;
        s->Queue([sound, owner, tag](Interpreter&) {
            if (sound->get() && !owner.expired()) tag();
        });
    }
    void OnSoundLoaded(bool ok) override {
        if (done_) return;
        done_ = true;
        if (streamed_) streamed_->Finish();
        auto s = state_.lock();
        if (!s || !s->in) return;
        std::shared_ptr<Rooted> sound = sound_;
        const int32_t version = version_;
        std::weak_ptr<void> owner = owner_;
        std::function<void(bool)> loaded = onLoaded_;
        s->Queue([sound, ok, version, owner, loaded](Interpreter& in) {
            // A load the object replaced by another tells it nothing.
            if (sound->get() && !owner.expired()) {
                // The native callback runs before onLoad, so the script's handler finds things as
                // that callback left them.
                if (loaded)
                    loaded(ok);
                in.CallHandler(sound->get(), "onLoad", {ScriptAtom::Boolean(ok)}, version);
            }
            sound->Drop();
        });
    }
    bool Abandoned() const override { return owner_.expired(); }
    void Withdraw() override {
        if (!done_ && streamed_) streamed_->Finish();
        done_ = true;
    }

private:
    std::weak_ptr<State> state_;
    std::shared_ptr<Rooted> sound_;
    int32_t version_;
    std::weak_ptr<void> owner_;
    std::function<void(ScriptPlayer*)> onLayer_;
    std::function<void(bool)> onLoaded_;
    std::shared_ptr<StreamedMp3Source> streamed_;
    std::function<void()> onTag_;
    bool tagTold_ = false;
    bool done_ = false;
};

// The record of one clip load: the serial tells a later load's record from it.
class ClipLoadRecord final : public LoaderRecord {
public:
    uint64_t serial = 0;
};

class ClipListener final : public LoaderListener {
public:
    ClipListener(const std::shared_ptr<State>& state, ScriptObject* loader, int32_t version, uint64_t serial)
        : state_(state), loader_(std::make_shared<Rooted>(state, loader)), version_(version), serial_(serial) {}

    void OnLoaderEvent(const LoaderEvent& e) override {
        auto s = state_.lock();
        if (!s || !s->in) return;
        std::shared_ptr<Rooted> loader = loader_;
        const std::string method = e.method;
        ClipRef clip(e.clip);
        const int32_t version = version_;
        AtomVector extra;
        if (method == "onLoadProgress") {
            extra = {ScriptAtom::Number(e.loaded), ScriptAtom::Number(e.total)};
        } else if (method == "onLoadComplete") {
            extra = {ScriptAtom::Int(e.httpStatus)};
            if (e.consumer) {
                // Recorded at once while onLoadComplete only joins the queue, so DeliverEvents has
                // to run before DeliverInits for scripts to hear onLoadComplete before onLoadInit.
                State::PendingInit p;
                p.movie = e.consumer->GetMovieHandle();
                p.movie->Retain();
                p.serial = serial_;
                p.loader = loader->get();
                // A root for the record itself: the listener's is dropped right after
                // onLoadComplete, while the init may still wait for the movie's first frame.
                s->in->AddRoot(p.loader);
                p.clip = clip;
                p.version = version;
                s->inits.push_back(std::move(p));
            }
        } else if (method == "onLoadError") {
            extra = {ScriptAtom::Utf8(e.errorText ? e.errorText : ""), ScriptAtom::Int(e.httpStatus)};
        }
        const bool last = method == "onLoadComplete" || method == "onLoadError";
        s->Queue([=](Interpreter& in) {
            if (!loader->get()) return;
            AtomVector args = {ScriptAtom::Object(in.ClipObject(clip.get()))};
            args.insert(args.end(), extra.begin(), extra.end());
            BroadcastMessage(in, loader->get(), method.c_str(), args, version);
            if (last) loader->Drop();
        });
    }

private:
    std::weak_ptr<State> state_;
    std::shared_ptr<Rooted> loader_;
    int32_t version_;
    uint64_t serial_;
};

}  // namespace

// An object with its own broadcastMessage gets one call, with the method's name put before the
// arguments: onLoadProgress with a clip, 50 and 100 becomes broadcastMessage("onLoadProgress",
// clip, 50, 100). Without one, each listener that is an object is called directly. False means a
// handler call failed, and later listeners are then not called.
bool BroadcastMessage(Interpreter& in, ScriptObject* on, const char* method, ArgList args,
                      int32_t version) {
    AtomVector named{ScriptAtom::Utf8(method)};
    named.insert(named.end(), args.begin(), args.end());
    bool found = false;
    if (!in.CallHandler(on, "broadcastMessage", ArgList(named.data(), named.size()), version, nullptr, &found))
        return false;
    if (found) return true;
    for (const ScriptAtom& l : natives::Listeners(in, on))
        if (ScriptObject* o = l.AsObject())
            if (!in.CallHandler(o, method, args, version)) return false;
    return true;
}

ScriptLoads::ScriptLoads(Interpreter& in) : state_(std::make_shared<State>()) { state_->in = &in; }

// The interpreter pointer is cleared last: destroying the queued events can let go the last hold
// on a Rooted, and its Drop needs the pointer to take the root away. The interpreter must
// therefore still exist here.
ScriptLoads::~ScriptLoads() {
    for (auto& p : state_->inits) p.movie->Release();
    state_->inits.clear();
    state_->events.clear();
    state_->tickers.clear();
    state_->in = nullptr;
}

bool ScriptLoads::LoadData(ScriptThread* requester, ScriptObject* target, ScriptLoadRequest request, int32_t version) {
    request.target = LoadTarget::Object(std::make_shared<DataListener>(state_, target, version));
    request.flags |= loadflags::kVariables;
    request.receiver = target;
    if (target) request.receiverContext = target->SecurityContextRef();
    // Without transfers the target hears of the failure when its listener goes.
    return start && start(requester, request);
}

// The load number is the low 31 bits of the serial, so it is never negative. Clip loads draw from
// the same counter.
bool ScriptLoads::LoadSound(ScriptThread* requester, ScriptObject* sound, ScriptLoadRequest request, int32_t version,
                            std::weak_ptr<void> owner, std::function<void(ScriptPlayer*)> onLayer,
                            std::function<void(bool)> onLoaded, int32_t* loadNumber,
                            std::shared_ptr<StreamedMp3Source> streamed, std::function<void()> onTag) {
    *loadNumber = int32_t(state_->nextSerial++ & 0x7FFFFFFF);
    request.target = LoadTarget::Sound(*loadNumber, std::make_shared<SoundListener>(state_, sound, version, std::move(owner),
                                                                                   std::move(onLayer), std::move(onLoaded),
                                                                                   std::move(streamed), std::move(onTag)));
    request.receiver = sound;
    if (sound) request.receiverContext = sound->SecurityContextRef();
    // Without transfers the object hears of the failure when its listener goes.
    return start && start(requester, request);
}

bool ScriptLoads::Send(ScriptThread* requester, ScriptLoadRequest request) {
    // Nothing here shows a browser window: a send is made only where an answer is read.
    return start && start(requester, request);
}

// A record of another type is replaced by a ClipLoadRecord that takes over its path and level,
// because the serial and DeliverInits need that type.
bool ScriptLoads::LoadClip(ScriptThread* requester, ScriptObject* loader, ScriptLoadRequest request, int32_t version) {
    auto* record = dynamic_cast<ClipLoadRecord*>(request.record);
    if (!record) {
        record = new ClipLoadRecord;
        if (request.record) {
            record->targetPath = request.record->targetPath;
            record->level = request.record->level;
            request.record->Release();
        }
        request.record = record;
    }
    // A reused record gets a fresh serial as well. If an earlier load left a pending init with
    // serial 4 and this one takes 5, DeliverInits finds 5 in the record and drops the init for 4.
    record->serial = state_->nextSerial++;
    record->listener = std::make_shared<ClipListener>(state_, loader, version, record->serial);
    // With no start hook the request goes nowhere, so its reference to the record is released
    // here.
    if (!start) {
        record->Release();
        return false;
    }
    return start(requester, request);
}

bool ScriptLoads::Unload(ScriptThread* requester, const LoadTarget& target) {
    if (!unload) return false;
    unload(requester, target);
    return true;
}

void ScriptLoads::DeliverEvents() {
    std::shared_ptr<State> keep = state_;
    // An event is taken off the queue before it runs, as it may queue more; those run in this same
    // call. The interpreter is checked each time round, since an event may end the loads.
    while (!keep->events.empty() && keep->in) {
        auto event = std::move(keep->events.front());
        keep->events.pop_front();
        event(*keep->in);
    }
    // A ticker may add another while it runs: the list is walked by index.
    for (size_t i = 0; i < keep->tickers.size() && keep->in;) {
        // Called through a copy: a ticker that adds another can make the vector move its elements.
        std::function<bool(Interpreter&)> tick = keep->tickers[i];
        // True keeps the ticker for the next call; after a removal the index stays, as the next
        // ticker moves into the slot.
        if (tick(*keep->in))
            ++i;
        else
            keep->tickers.erase(keep->tickers.begin() + std::ptrdiff_t(i));
    }
}

std::function<void(ScriptLoads::Event)> ScriptLoads::Poster() const {
    std::weak_ptr<State> state = state_;
    return [state](Event event) {
        if (auto s = state.lock(); s && s->in) s->Queue(std::move(event));
    };
}

// Runs the event at once instead of queuing it. False means the loads have gone and the event did
// not run.
std::function<bool(ScriptLoads::Event)> ScriptLoads::Caller() const {
    std::weak_ptr<State> state = state_;
    return [state](const Event& event) {
        std::shared_ptr<State> s = state.lock();
        if (!s || !s->in) return false;
        event(*s->in);
        return true;
    };
}

void ScriptLoads::AddTicker(std::function<bool(Interpreter&)> tick) { state_->tickers.push_back(std::move(tick)); }

// Sorts the records first and calls scripts only afterwards, when keep->inits already holds just
// the waiting ones, so a handler that leads to new records does not disturb the walk. True if at
// least one onLoadInit was broadcast.
bool ScriptLoads::DeliverInits() {
    std::shared_ptr<State> keep = state_;
    bool ran = false;
    std::vector<State::PendingInit> waiting;
    std::vector<State::PendingInit> ready;
    for (auto& p : keep->inits) {
        ScriptPlayer* movie = p.movie->target;
        auto* record = movie ? dynamic_cast<ClipLoadRecord*>(movie->loaderRecord) : nullptr;
        // A later load's record replaced this one, or the movie went: no init for it.
        if (!record || record->serial != p.serial || movie->initFired || movie->error) {
            ready.push_back(std::move(p));
            // Kept in ready only so that its root and movie are given back below.
            ready.back().serial = 0;
            continue;
        }
        if (!movie->started) {
            waiting.push_back(std::move(p));
            continue;
        }
        // Set before the broadcast, so a movie gets one onLoadInit at most.
        movie->initFired = true;
        ready.push_back(std::move(p));
    }
    keep->inits = std::move(waiting);
    for (auto& p : ready) {
        if (p.serial != 0 && keep->in) {
            ScriptObject* clip = keep->in->ClipObject(p.clip.get());
            BroadcastMessage(*keep->in, p.loader, "onLoadInit", {ScriptAtom::Object(clip)}, p.version);
            ran = true;
        }
        if (keep->in) keep->in->RemoveRoot(p.loader);
        p.movie->Release();
    }
    return ran;
}

// With no stream player this is false and user actions are allowed; the free functions below
// answer the same for an interpreter without loads.
bool ScriptLoads::NetworkingNone() const { return streamPlayer && streamPlayer->networkingMode == 2; }

bool ScriptLoads::UserActionAllowed() const { return !streamPlayer || streamPlayer->UserActionAllowed(); }

bool NetworkingNone(Interpreter& in) {
    ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    return loads && loads->NetworkingNone();
}

bool UserActionAllowed(Interpreter& in) {
    ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    return !loads || loads->UserActionAllowed();
}

}  // namespace avm1
