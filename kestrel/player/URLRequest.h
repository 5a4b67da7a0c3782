#pragma once
// One load, send or navigation that movie code asked for. Most wait in the player's queue
// (CorePlayer::AddURLRequest) until the next frame serves them, so that a movie that asks
// twice for the same receiver, or the same missing target, in one frame gets only its
// last request.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

struct URLRequest {
    enum Action {
        kLoad,     // into a level, a clip or a script object, or a send whose answer is read
        kNavigate, // a browser window
        kCommand,  // a print URL or a command for the program: `run` carries it out
    };

    URLRequest() = default;
    ~URLRequest();
    URLRequest(const URLRequest&) = delete;
    URLRequest& operator=(const URLRequest&) = delete;

    std::string url;
    // A window name, a level name ("_level" and a number) or a clip path; see hasTarget.
    std::string target;
    // The target takes part in the queue's replacement of requests for a missing target.
    bool hasTarget = false;
    std::vector<uint8_t> postData;
    // The header text of a POST (its content type first).
    std::string headers;
    // The load flags (loadflags::): method bits, the clip-target bit, the kind of load.
    uint32_t kind = 0;
    // The script object that receives the answer (a LoadVars, XML or Sound object), by
    // identity only: its load listener keeps it alive.
    const void* targetObject = nullptr;
    // That object's sandbox, when it has one of its own.
    std::shared_ptr<SecurityContext> objectContext;
    // The sandbox of the code that asked, when it is not the requesting movie's (a function of
    // another movie, a timer set by one).
    std::shared_ptr<SecurityContext> callerContext;
    // An "asfunction:" link may run its function (text-field links only).
    bool allowAsFunction = false;
    bool userInitiated = true;
    Action action = kLoad;
    // What a load goes into, and the clip loader's registration (released when the request
    // goes unserved).
    LoadTarget loadTarget;
    LoaderRecord* record = nullptr;
    // A navigation's posted variables, which go into the browser's query.
    std::string query;
    // Calls an "asfunction:" link's function with its argument, when there is one.
    std::function<void(const std::string& name, const std::string* argument)> callFunction;
    // A command's work, done when the request is served.
    std::function<void()> run;

    // The movie whose code asked, held weakly: null for the player's own requests, and once
    // that movie is gone.
    void SetRequester(ScriptPlayer* movie);
    ScriptPlayer* Requester() const { return requester_ ? requester_->target : nullptr; }
    bool HasRequester() const { return requester_ != nullptr; }
    // The request goes without an answer to its receiver (replaced by a newer one, or thrown
    // away while the player ends).
    void Withdraw();
    // The receiver learns that the request may not be served; a clip loader hears it with the
    // clip the request names (null when that is not there).
    void Fail(ScriptThread* targetClip = nullptr);

private:
    ScriptPlayerHandle* requester_ = nullptr;
};
