/*
 * Switches a display node between two feeds, a stream's output and a camera. Both attaches run
 * Detach first, so at most one feed is recorded at a time.
 */
#include "kestrel/api/VideoNodeSource.h"

#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/DrawnVideoSource.h"

namespace kestrel_api {

bool VideoNodeSource::AttachStream(SObject* node, std::shared_ptr<StreamVideoOutput> output)
{
    // Turning away the output already held spares a repeated attach the detach and fresh start.
    if (!node || !output || output == output_)
        return false;
    Detach(node);
    output_ = std::move(output);
    output_->Attach(node);
    return true;
}

bool VideoNodeSource::AttachCamera(SObject* node, CameraInstance* camera)
{
    if (!node || !camera || camera->Shows(node))
        return false;
    Detach(node);
    camera->AddVideoSink(node);
    showsCamera_ = true;
    return true;
}

void VideoNodeSource::Detach(SObject* node)
{
    if (output_ && node)
        output_->Detach(node);
    output_.reset();
    if (showsCamera_ && node) {
        // No camera pointer is kept, so only the node's side is undone here.
        node->SetAttachedProducer(nullptr);
        node->ForgetVideoSource(CameraVideoSource().get());
        node->Modify();
    }
    showsCamera_ = false;
}

}  // namespace kestrel_api
