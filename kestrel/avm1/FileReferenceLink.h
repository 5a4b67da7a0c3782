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
    // The URL of the movie that asked, for the chooser's title.
    std::string requesterUrl;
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

// The state of a player's file references, kept by its loads.
struct FileReferenceManager;

}  // namespace avm1
