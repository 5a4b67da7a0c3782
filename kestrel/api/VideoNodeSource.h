// What feeds a video display node its pictures: a playing stream's frame output, or a camera.
// A Video and a stage video each keep one for the node they show; attaching one source lets
// go of the other.
#pragma once

#include <memory>

class CameraInstance;
class SObject;
class StreamVideoOutput;

namespace kestrel_api {

class VideoNodeSource {
public:
    // The stream's frames are decoded onto the node from now on; false when it already was.
    bool AttachStream(SObject* node, std::shared_ptr<StreamVideoOutput> output);
    // The camera's pictures are drawn into the node; false when it already was.
    bool AttachCamera(SObject* node, CameraInstance* camera);
    // The node shows nothing attached any more (its last picture stays until cleared).
    void Detach(SObject* node);
    // The stream the node shows; null for none.
    StreamVideoOutput* Stream() const { return output_.get(); }
    bool ShowsCamera() const { return showsCamera_; }

private:
    std::shared_ptr<StreamVideoOutput> output_;
    // The camera lets go of the node when it sees it gone.
    bool showsCamera_ = false;
};

}  // namespace kestrel_api
