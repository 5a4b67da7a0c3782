#pragma once
// What feeds a video display node its pictures, as a draw into bitmap data asks it: whose
// pictures they are. Declared here, below the player, and filled by what attaches to a node (a
// playing stream's frame output, a camera); the node keeps a weak link, so a source that went
// answers nothing.
#include <cstdint>
#include <memory>
#include <string>

class SecurityContext;

class DrawnVideoSource {
public:
    enum Kind : int32_t { kCameraSource = 1, kStreamSource = 2 };
    // Where a stream's pictures come from: the security context of that content (null when it
    // has none), its URL, and whether that URL was opened to every reader (a server's grant).
    struct Content {
        std::shared_ptr<const SecurityContext> context;
        std::string url;
        bool urlReadable = false;
    };
    // Only a stream's pictures are checked; a camera's are the user's own and not checked here
    // (the camera's own permission covers them).
    virtual int32_t SourceKind() const = 0;
    virtual Content DrawnContent() const { return {}; }

protected:
    ~DrawnVideoSource() = default;
};

// The source every camera-fed node names.
std::shared_ptr<const DrawnVideoSource> CameraVideoSource();
