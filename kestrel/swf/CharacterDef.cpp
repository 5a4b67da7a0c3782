/*
 * Turns kind codes into names, and resets a character record, locates its bytes in the movie's
 * image and decodes its scaling grid on request.
 */
#include "kestrel/swf/CharacterDef.h"

#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

const char* const kLowKinds[] = {"shape", "bits", "button", "font", "text", "sound", "sprite", "morph",
                                 "command", "editText", "video", "behavior", "imageSprite", "binaryData",
                                 "newText"};
// Position is the code minus 96, so order matters: kCharRoot, 98, finds "root" at index 2.
const char* const kHighKinds[] = {"external", "spriteExternal", "root", "lost", "newExternalShape",
                                  "newTextLine", "newSound", "Oprhaned", "newBitmap", "DisplayRoot",
                                  "newButton", "newVideo", "newShape", "newTextField", "dataClip",
                                  "spritePlaceholder", "externalThreadRoot", "threadRoot", "bitmapBug"};

} // namespace

const char* CharacterKindName(int32_t kind)
{
    if (kind >= 0 && kind < int32_t(std::size(kLowKinds)))
        return kLowKinds[kind];
    if (kind >= 96 && kind - 96 < int32_t(std::size(kHighKinds)))
        return kHighKinds[kind - 96];
    return nullptr;
}

void CharacterDef::Init(ScriptPlayer* owner, uint16_t characterId, int32_t kind, uint16_t code)
{
    *this = CharacterDef();
    // The reset above put dataOffset at -1, so Data() gives null until a tag handler sets a range.
    movie = owner;
    id = characterId;
    type = kind;
    tagCode = code;
}

const uint8_t* CharacterDef::Data() const
{
    // Only the start is checked here; readers bound themselves by dataLength, as FontOffsetEntry
    // does.
    if (dataOffset < 0 || !movie || !movie->Buffer() || !movie->Buffer()->data)
        return nullptr;
    return movie->Buffer()->data + dataOffset;
}

SRECT CharacterDef::ScalingGrid() const
{
    SRECT grid;
    if (scalingGrid.empty())
        return grid;
    SParser p;
    // Positions count from the copy's first byte, so the end test below compares with its size.
    p.Attach(scalingGrid.data(), 0, int32_t(scalingGrid.size()));
    SRECT r;
    p.GetRect(&r);
    return p.eof || p.pos > int32_t(scalingGrid.size()) ? grid : r;
}
