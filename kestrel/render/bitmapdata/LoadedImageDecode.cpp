/*
 * Sets up the background decode of a loaded image from the movie that shows it. The root's first
 * child leads to the sprite, its image source and the shared pixel buffer; a core over that buffer
 * is then handed to the decode job. A missing link along that path gives null before anything is
 * queued.
 */
#include "kestrel/render/bitmapdata/LoadedImageDecode.h"

#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"

std::unique_ptr<LoadedImageDecode> LoadedImageDecode::Start(AsyncJobQueue* queue, ScriptPlayer* movie,
                                                            ImageDecodeJob::ContentReady ready)
{
    if (!queue || !movie || !ScriptPlayer::IsImageLoad(movie->loadKind) || !movie->rootObject)
        return nullptr;
    // The converted movie's one placement: the image sprite at depth 1.
    SObject* shown = movie->rootObject->firstChild;
    CharacterDef* sprite = shown ? shown->character : nullptr;
    if (!sprite || sprite->type != kCharImageSprite || !sprite->imageSource)
        return nullptr;
    PixelBuffer* image = render::SharedCharacterPixels().SourceOf(sprite->imageSource);
    // Pixels already present leave nothing to decode.
    if (!image || image->Bits())
        return nullptr;
    std::unique_ptr<LoadedImageDecode> decode(new LoadedImageDecode);
    decode->host_.cache = &render::BitmapCacheOf(movie->host);
    decode->host_.movieVersion = render::BuildMovieVersion(movie);
    decode->core_ = std::make_unique<BitmapDataCore>(&decode->host_, image);
    BitmapBuildEnv env;
    env.cache = decode->host_.cache;
    env.movieVersion = decode->host_.movieVersion;
    MovieHost* host = movie->host;
    // Captures the host alone, so calling it at completion does not go through the movie.
    auto halt = [host] {
        if (host) host->Halt();
    };
    // The queue takes the job over, so the returned pointer only tells success; a refusal drops
    // the core built above.
    if (!ImageDecodeJob::Start(queue, movie->loadKind, sprite, decode->core_.get(), env, std::move(ready), halt))
        return nullptr;
    return decode;
}

LoadedImageDecode::~LoadedImageDecode() = default;
