#pragma once
// The pixels of a movie's bitmap characters for the fills and image sprites the render walk
// draws: decoded from the character's tag on first use, kept with the character (so they go
// when its movie's dictionary goes) and accounted in the player's bitmap cache.
#include <cstdint>

#include "kestrel/render/shape/FillStyle.h"

class BitmapCache;
class MovieHost;
class ScriptPlayer;

namespace render {

class CharacterPixels : public kshape::BitmapSource {
public:
    // The pixels of a bitmap character, decoded when absent; null for another kind of character
    // and for a bitmap that cannot be decoded (its fills then draw the fallback colour). A tag
    // damaged enough to stop the movie halts the movie's player.
    PixelBuffer* PixelsOf(CharacterDef* bitmapCharacter) override;
    // The buffer that holds (or will hold) a bitmap character's pixels, without building them:
    // a decode elsewhere may fill it. Null where PixelsOf would fail for good.
    PixelBuffer* SourceOf(CharacterDef* bitmapCharacter);
    // Whether the bitmap character's pixels are decoded now; asks nothing to be made.
    static bool HoldsPixels(const CharacterDef* bitmapCharacter);

    // An image sprite placed before its bitmap was decoded takes the bitmap's size (twips).
    void MeasureImageSprite(CharacterDef* sprite);
};

// The player's one source, over the player's one cache.
CharacterPixels& SharedCharacterPixels();
// The process's own cache: it serves only what no player hosts (tools and bare display lists).
BitmapCache& SharedBitmapCache();
// The cache of the player `host` serves, or the process's own where it serves none.
BitmapCache& BitmapCacheOf(MovieHost* host);
// The movie version a build of `movie`'s images decodes by: the player's active movie version
// where a player hosts the movie, else the movie's own.
int32_t BuildMovieVersion(const ScriptPlayer* movie);

} // namespace render
