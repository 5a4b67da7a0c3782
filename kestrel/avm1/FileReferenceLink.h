#pragma once
// What ActionScript 1 and 2 file references ask of the platform: a file chooser, shown while
// the movie goes on playing, whose answer is collected on a later frame.
#include <string>
#include <vector>

namespace avm1 {

// One filter of an open chooser: its description, ";"-separated extension patterns ("*.jpg")
// and four-character type codes (empty when it has none).
struct FileTypeFilter {
    std::string description;
    std::string extensions;
    std::string macTypes;
};

struct FileChooserRequest {
    // A save chooser (a download's location) rather than an open one.
    bool save = false;
    // An open chooser that takes several files.
    bool multiple = false;
    std::vector<FileTypeFilter> filters;
    // The name a save chooser proposes.
    std::string defaultName;
    // The URL of the movie that asked.
    std::string requesterUrl;
    // The settings domain of the movie that asked ("local" for a local file), for the chooser's
    // title; empty when the movie has no sandbox yet.
    std::string requesterDomain;
};

// A chooser on its way. It runs on a thread of its own; the player's frames go on meanwhile.
class FileChooserJob {
public:
    virtual ~FileChooserJob() = default;
    // Whether the user has answered.
    virtual bool Answered() = 0;
    // Once answered: the chosen paths, in the chooser's order; none for a cancel.
    virtual std::vector<std::string> Chosen() = 0;
};

// An upload of a chosen file as a form, or a download into a chosen file, started once the
// movie's sandbox permits it.
struct FileUploadRequest {
    std::string url;
    std::string path;
    // The file's name as the form gives it.
    std::string fileName;
    // Form variables ("a=1&b=2") sent as parts of their own.
    std::string postData;
    // The form field of the file.
    std::string fieldName;
};
struct FileDownloadRequest {
    std::string url;
    // Where the file goes.
    std::string path;
    // Sent as the request's body when not empty.
    std::string postData;
};

// What a poll of a transfer finds.
struct FileTransferState {
    // The movie's sandbox does not permit it; nothing was sent.
    bool refused = false;
    // The transfer is under way (told once).
    bool opened = false;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    bool done = false;
    bool failed = false;
    // 0 while waiting, -1 for a failure without an answer, else the HTTP status.
    int32_t status = 0;
    // The body of an upload's answer, and its Location header.
    std::string response;
    std::string location;
};

// A transfer on its way; letting it go stops it, quietly.
class FileTransferJob {
public:
    virtual ~FileTransferJob() = default;
    virtual FileTransferState Poll() = 0;
};

// The state of a player's file references, kept by its loads.
struct FileReferenceManager;

}  // namespace avm1
