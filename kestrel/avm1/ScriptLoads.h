#pragma once
// The loads that ActionScript 1 and 2 objects start (XML and LoadVars data, MovieClipLoader
// movies) and the script events they raise. The streams report on the player's thread at any
// time; the events wait here and run when the runner next runs its queued blocks, never
// inside a running script. Objects a load reports to are kept alive until it has ended.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/FileReferenceLink.h"
#include "kestrel/avm1/XMLSocketLink.h"
#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/swf/URLStream.h"

class ScriptThread;
class StreamedMp3Source;

#include "kestrel/avm1/object/NativeCall.h"

class CorePlayer;

namespace avm1 {

class Interpreter;
class ScriptObject;

// One load or send as the player core takes it.
struct ScriptLoadRequest {
    std::string url;
    LoadTarget target;
    // Load flags (method bits, the variables flag of data loads).
    uint32_t flags = 0;
    std::vector<uint8_t> body;
    std::string headerText;
    // The clip loader's registration; the player core takes it, also when nothing starts.
    LoaderRecord* record = nullptr;
    // The script object that hears the answer (a LoadVars, XML or Sound object), by identity,
    // and its sandbox when it has one.
    const void* receiver = nullptr;
    std::shared_ptr<const SecurityContext> receiverContext;
};

class ScriptLoads {
public:
    explicit ScriptLoads(Interpreter& in);
    ~ScriptLoads();
    ScriptLoads(const ScriptLoads&) = delete;
    ScriptLoads& operator=(const ScriptLoads&) = delete;

    // Where requests go (the player core), with the clip whose code asks; without it nothing
    // is loaded. False when no stream started.
    std::function<bool(ScriptThread* requester, ScriptLoadRequest& request)> start;
    // Where unloads of a level or a clip go; without it nothing is unloaded.
    std::function<void(ScriptThread* requester, const LoadTarget& target)> unload;
    // Where XMLSocket connects go (the platform's sockets): a connection to host:port, judged by
    // the socket's sandbox `requester`, whose events go to `listener`; null when none could be
    // started (with `*refused` set when the movie may not reach the host at all). Without it
    // nothing connects.
    std::function<std::unique_ptr<XMLSocketChannel>(const SecurityContext* requester, const std::string& host,
                                                    int32_t port,
                                                    std::shared_ptr<XMLSocketListener> listener, bool* refused)>
        connectSocket;

    // Where file choosers go (the platform's); null when none can be shown. Without it a
    // browse is refused.
    std::function<std::unique_ptr<FileChooserJob>(ScriptThread* requester, const FileChooserRequest& request)>
        chooseFiles;
    // Where file uploads and downloads go (the platform's transfers); without them nothing is
    // sent or fetched.
    std::function<std::unique_ptr<FileTransferJob>(ScriptThread* requester, const FileUploadRequest& request)>
        uploadFile;
    std::function<std::unique_ptr<FileTransferJob>(ScriptThread* requester, const FileDownloadRequest& request)>
        downloadFile;
    // The player's one file dialog at a time and what it reports to, made on first use.
    std::shared_ptr<FileReferenceManager> fileReferences;
    // The player whose network-idle step services the scripts' streaming connections and
    // streams; without it they reach no server and play nothing.
    CorePlayer* streamPlayer = nullptr;
    // The player's networking mode is "none" (2): the movie reaches no network and no files.
    bool NetworkingNone() const;
    // What only the user may ask for (a file chooser, a download) is allowed now: inside the
    // user's input, or anywhere where the administrator waived that. The player rules it; the
    // platform links its choosers and transfers only together with the player, so loads without
    // one have nothing to guard.
    bool UserActionAllowed() const;

    // Runs `event` with the next delivery of events (never inside a running script); a
    // poster may outlive the loads, when it posts nothing.
    using Event = std::function<void(Interpreter&)>;
    std::function<void(Event)> Poster() const;
    // Runs an event at once, for an answer its caller waits for (a publisher's onPeerConnect):
    // false when no interpreter is there to run it.
    std::function<bool(Event)> Caller() const;
    // `tick` runs with each delivery of events until it answers false.
    void AddTicker(std::function<bool(Interpreter&)> tick);

    // A data load whose text goes to `target`'s onData (undefined when it fails), with
    // onHTTPStatus and the byte counts on the way, the handlers running as code of
    // `version`. False when nothing was started; the target then hears of the failure.
    bool LoadData(ScriptThread* requester, ScriptObject* target, ScriptLoadRequest request, int32_t version);
    // A send whose answer goes nowhere (a browser window).
    bool Send(ScriptThread* requester, ScriptLoadRequest request);
    // A movie load registered by a MovieClipLoader, whose listeners hear its events.
    bool LoadClip(ScriptThread* requester, ScriptObject* loader, ScriptLoadRequest request, int32_t version);
    bool Unload(ScriptThread* requester, const LoadTarget& target);
    // A sound load into a movie of its own (`request` carries the sound flags) for the Sound
    // object `sound`: `onLayer` gets that movie as soon as the stream has made it, and the
    // object's onLoad hears whether a sound came of it, as a handler of code of `version`.
    // `owner` keeps the movie: once it is gone, so is the movie. The load's number (for
    // Unload with LoadTarget::Sound) is set in `*loadNumber`; `onLoaded` runs just before
    // onLoad. False when nothing was started; onLoad(false) then follows. `streamed`, when
    // given, gets the file's bytes as they arrive and is finished when the load ends. `onTag`
    // runs once, as an event, when a whole ID3 tag of version 3 or 4 has arrived at the
    // file's start while it still loads.
    bool LoadSound(ScriptThread* requester, ScriptObject* sound, ScriptLoadRequest request, int32_t version,
                   std::weak_ptr<void> owner, std::function<void(ScriptPlayer* layer)> onLayer,
                   std::function<void(bool ok)> onLoaded, int32_t* loadNumber,
                   std::shared_ptr<StreamedMp3Source> streamed = nullptr, std::function<void()> onTag = nullptr);

    // Runs the events the streams raised since the last call; then, after the runner ran the
    // blocks, the init events of loaded movies whose first frame has run. True when an init
    // event ran (its blocks want running too).
    void DeliverEvents();
    bool DeliverInits();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Tells the object's listeners of `method` through its own broadcastMessage (so a script's
// replacement of it hears the event), as handlers of code of `version`; an object without one
// calls `method` on each of its "_listeners" as they stand when it starts. False when a call
// stopped every running action.
bool BroadcastMessage(Interpreter& in, ScriptObject* on, const char* method, ArgList args, int32_t version);

// The interpreter plays in a player whose networking mode is "none" (2).
bool NetworkingNone(Interpreter& in);
// The player of the interpreter's loads allows what only the user may ask for now.
bool UserActionAllowed(Interpreter& in);

}  // namespace avm1
