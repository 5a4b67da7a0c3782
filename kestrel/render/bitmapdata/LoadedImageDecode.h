#pragma once
// The decode of a loaded image's pixels off the main thread, for an image load that a script
// loader drives: the movie the image was rewritten into shows it through an image sprite, and
// a bitmap-data core over the sprite's bitmap is what the decode job fills.
#include <functional>
#include <memory>

#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/ImageDecodeJob.h"

class ScriptPlayer;

class LoadedImageDecode {
public:
    // Queues the decode of `movie`'s image, a converted image load whose first frame placed
    // its image sprite; `ready` is told on the main thread once the pixels are built. Null
    // when there is nothing to decode (another kind of load, no sprite, a decode under way).
    static std::unique_ptr<LoadedImageDecode> Start(AsyncJobQueue* queue, ScriptPlayer* movie,
                                                    ImageDecodeJob::ContentReady ready);
    ~LoadedImageDecode();
    LoadedImageDecode(const LoadedImageDecode&) = delete;
    LoadedImageDecode& operator=(const LoadedImageDecode&) = delete;

    BitmapDataCore* Bitmap() const { return core_.get(); }

private:
    LoadedImageDecode() = default;

    BitmapDataHost host_;
    std::unique_ptr<BitmapDataCore> core_;
};
