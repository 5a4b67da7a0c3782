#pragma once
// A movie's dictionary record of one character. The character keeps a range of the movie's
// byte image (an offset, so the image may grow while it loads) rather than a decoded copy.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/swf/SwfRecords.h"

class ScriptPlayer;
struct CsmFontTable;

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

// Whether a static text, or a font it names, can be drawn with the host's fonts: decided once,
// the first time it is asked, and kept. Drawings into bitmap data ask from their own threads.
class DeviceFontState {
public:
    static constexpr int32_t kUndecided = 0;
    static constexpr int32_t kDevice = 1;
    static constexpr int32_t kOutlines = 2;

    DeviceFontState() = default;
    DeviceFontState(const DeviceFontState& other) : value_(other.Get()) {}
    DeviceFontState& operator=(const DeviceFontState& other)
    {
        value_.store(other.Get(), std::memory_order_relaxed);
        return *this;
    }
    int32_t Get() const { return value_.load(std::memory_order_relaxed); }
    // Only an undecided state takes a value: a decision is never undone.
    void Decide(int32_t v) const
    {
        int32_t undecided = kUndecided;
        value_.compare_exchange_strong(undecided, v, std::memory_order_relaxed);
    }

private:
    mutable std::atomic<int32_t> value_{kUndecided};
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
        // DefineVideoStream's flags byte: bit 0 smoothing, bits 1-3 deblocking; bit 6 the
        // video may be shown on a stage-video plane instead of in the display list.
        static constexpr uint8_t kSmoothing = 0x01;
        static constexpr uint8_t kStageVideo = 0x40;
        // Bit 7: the private node of a Stage3D video texture.
        static constexpr uint8_t kTextureTarget = 0x80;
        static constexpr uint16_t kFollowRatio = 0xFFFF;

        std::vector<int32_t> frameOffsets;
        std::vector<int32_t> frameLengths;
        uint16_t frameCount = 0;
        // The frame the video always shows, or kFollowRatio: the node's ratio chooses.
        uint16_t fixedFrame = kFollowRatio;
        uint8_t codec = 0;
        uint8_t flags = 0;
    };

    // A font's tables. The character's data range is its glyph offset table to the tag end.
    struct Font {
        // DefineFont2 and DefineFont3 flags.
        static constexpr uint8_t kHasLayout = 0x80;
        static constexpr uint8_t kShiftJis = 0x40;
        static constexpr uint8_t kSmallText = 0x20;
        static constexpr uint8_t kAnsi = 0x10;
        static constexpr uint8_t kWideOffsets = 0x08;
        static constexpr uint8_t kWideCodes = 0x04;
        static constexpr uint8_t kItalic = 0x02;
        static constexpr uint8_t kBold = 0x01;
        // DefineFont4 flags.
        static constexpr uint8_t kHasFontData = 0x04;

        // The first two zone entries of a glyph's alignment zones, and its zone mask.
        struct Zone {
            int32_t zone[2] = {};
            uint8_t mask = 0;
        };
        // The first font-info tag's body after the font id; -1 until one arrives.
        int32_t infoOffset = -1;
        int32_t infoLength = 0;
        // From the name length byte to the glyph offset table (DefineFont2 and DefineFont3).
        int32_t nameToGlyphs = 0;
        // The first byte read after the id (DefineFont: the offset table; later: the flags).
        int32_t fontDataOffset = -1;
        int32_t fontDataLength = 0;
        // One rectangle per glyph, and (first code << 16 | second code) to the adjustment:
        // fonts with layout only.
        std::vector<SRECT> glyphBounds;
        std::optional<std::unordered_map<uint32_t, int16_t>> kerning;
        // Glyph code to its zones (DefineFontAlignZones).
        std::optional<std::map<uint16_t, Zone>> alignZones;
        int32_t csmHint = 0;
        // The advanced anti-aliasing tuning table chosen for the font (not owned; cleared when
        // scripts set tables), and the hash of its glyph data (0: not computed yet).
        const CsmFontTable* cachedCsmTable = nullptr;
        uint32_t fontHash = 0;
        // The alignment analysis measured the font's glyphs once.
        bool alignAnalysed = false;
        // DefineFont4: the NUL-terminated name inside the tag.
        int32_t nameOffset = -1;
        uint8_t compact = 0;   // 1: DefineFont4, a font only the font engine reads
        uint16_t infoTag = 0;  // the last font-info tag applied (13 or 62)
        uint16_t glyphCount = 0;
        uint8_t flags = 0;
        uint8_t language = 0;
        // Whether the host has the font its font-info record names, suitable for static text.
        DeviceFontState deviceState;
    };
    // Static and edit text.
    struct Text {
        // The CSMSettings body after the text id; -1 when none.
        int32_t csmOffset = -1;
        int32_t csmLength = 0;
        // DefineText: whether every font of the text can be drawn with the host's fonts.
        DeviceFontState deviceState;
    };

    // Type data, by kind.
    Font font;
    Text text;
    Shape shape;
    Morph morph;
    Button button;
    Sprite sprite;
    Video video;
    CharacterDef* imageSource = nullptr; // image sprite: the bitmap character shown

    SRECT edgeBounds;
    SRECT bounds;
    // The RECT bytes of a DefineScalingGrid tag, copied: the tag may name a character that
    // another movie defined, whose own bytes are not where the tag's are.
    std::vector<uint8_t> scalingGrid;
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
        // The movie freed the character (a FreeCharacter tag): objects made from it stay.
        virtual void CharacterFreed() {}
    };
    std::shared_ptr<Attachment> attachment;

    void Init(ScriptPlayer* owner, uint16_t characterId, int32_t kind, uint16_t code);
    // The first byte of the character's data range, or null.
    const uint8_t* Data() const;
    // Entry `index` of a font's offset table (a u32 with wide offsets, else a u16), counted
    // from the table's start; -1 when the data range does not hold the entry.
    int64_t FontOffsetEntry(uint32_t index) const;
    // The entry after the last glyph: where the code table starts.
    int64_t FontCodeTableOffset() const { return FontOffsetEntry(font.glyphCount); }
    // A font's own name: DefineFont's from its font-info record, DefineFont2 and DefineFont3's
    // from the tag, DefineFont4's up to its NUL ("Builtin-Notdef" when empty). False when the
    // font has none or its bytes are not all there.
    bool FontName(std::string* out) const;
    // The scaling grid, decoded; an empty rectangle without one or when the RECT runs past its
    // tag.
    SRECT ScalingGrid() const;
};
