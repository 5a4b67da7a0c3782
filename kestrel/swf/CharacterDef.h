#pragma once
// A movie's dictionary record of one character. The character keeps a range of the movie's
// byte image (an offset, so the image may grow while it loads) rather than a decoded copy.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/SwfRecords.h"

class ScriptPlayer;

enum CharacterKind : int32_t {
    kCharShape = 0,
    kCharBits = 1,
    kCharButton = 2,
    kCharFont = 3,
    kCharText = 4,
    kCharSound = 5,
    kCharSprite = 6,
    kCharMorph = 7,
    kCharCommand = 8,
    kCharEditText = 9,
    kCharVideo = 10,
    kCharBehavior = 11,
    kCharImageSprite = 12,
    kCharBinaryData = 13,
    kCharNewText = 14,
    kCharExternal = 96, // import alias: `target` is the real character
    kCharSpriteExternal = 97,
    kCharRoot = 98,
};

// The profiler's name of a kind ("Oprhaned" is spelled so), or null for an unknown code.
const char* CharacterKindName(int32_t kind);

struct CharacterDef {
    static constexpr uint16_t kRootId = 0xFFFE;
    static constexpr uint16_t kOrphanId = 0xFFF3;
    static constexpr uint16_t kImageSpriteId = 0xFFF4;
    static constexpr uint8_t kFlagGenerated = 0x1;
    static constexpr uint8_t kFlagClassBound = 0x2;

    struct Shape {
        uint8_t flags = 0; // DefineShape4's flags byte
    };
    struct Morph {
        SRECT endBounds;
        SRECT endEdgeBounds;
        uint8_t flags = 0;
    };
    struct Button {
        int32_t soundOffset = -1, soundLength = 0;
        int32_t cxformOffset = -1, cxformLength = 0;
        uint8_t flags = 0; // bit 0: track as menu
    };
    struct Sprite {
        int32_t frameCount = 0;
        int32_t dataLength = 0;
        int32_t initActionsQueued = 0;
    };
    struct Video {
        std::vector<int32_t> frameOffsets;
        std::vector<int32_t> frameLengths;
        uint16_t frameCount = 0;
        uint16_t lastDecodedFrame = 0xFFFF;
        uint8_t codec = 0;
        uint8_t flags = 0;
    };

    // Type data, by kind.
    Shape shape;
    Morph morph;
    Button button;
    Sprite sprite;
    Video video;
    CharacterDef* imageSource = nullptr; // image sprite: the bitmap character shown

    SRECT edgeBounds;
    SRECT bounds;
    int32_t scalingGridOffset = -1;
    int32_t scalingGridLength = 0;
    CharacterDef* next = nullptr;
    ScriptPlayer* movie = nullptr;
    std::string exportName;
    int32_t dataOffset = -1; // in the movie's byte image; -1 when none
    int32_t dataLength = INT32_MAX;
    CharacterDef* target = nullptr; // kind 96
    int32_t type = kCharShape;
    uint16_t id = 0;
    uint16_t tagCode = 0;
    uint8_t flags = 0;
    int32_t fileOffset = 0;

    // What a layer above keeps for the character (a bitmap's decoded pixels); it goes with the
    // character, so nothing outlives the dictionary entry it was made from.
    struct Attachment {
        virtual ~Attachment() = default;
    };
    std::shared_ptr<Attachment> attachment;

    void Init(ScriptPlayer* owner, uint16_t characterId, int32_t kind, uint16_t code);
    // The first byte of the character's data range, or null.
    const uint8_t* Data() const;
};
