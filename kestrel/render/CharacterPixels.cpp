#include "kestrel/render/CharacterPixels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace render {

namespace {

// Tag header fields: the short form keeps the length in the low 6 bits, 0x3F announces a
// 32-bit length after the code word.
constexpr uint16_t kShortLengthMask = 0x3F;
constexpr int32_t kLongHeaderSize = 6;
// A bitmap character's range starts this many bytes before its body's character id.
constexpr int32_t kRangeLead = 8;
constexpr int32_t kTwipsPerPixel = 20;

// Locks the fills of a node's render data hold on a bitmap or one of its half-size levels.
bool InUse(const PixelBuffer* b)
{
    for (; b; b = b->HalfLevel())
        if (b->LockCount() > 0)
            return true;
    return false;
}

// Pixels whose character went while fills still held them (a movie may be unloaded before
// the nodes that showed it): freed once the last fill lets go.
std::vector<std::unique_ptr<PixelBuffer>>& Orphans()
{
    static auto* orphans = new std::vector<std::unique_ptr<PixelBuffer>>;
    return *orphans;
}

void FreeReleasedOrphans()
{
    auto& o = Orphans();
    o.erase(std::remove_if(o.begin(), o.end(), [](const std::unique_ptr<PixelBuffer>& b) { return !InUse(b.get()); }),
            o.end());
}

struct BitmapAttachment : CharacterDef::Attachment {
    ~BitmapAttachment() override
    {
        FreeReleasedOrphans();
        if (InUse(&*pixels)) {
            // The tag goes with this attachment: the orphan is never rebuilt.
            pixels->SetSourceTag(nullptr, nullptr, 0);
            Orphans().push_back(std::move(pixels));
        }
    }

    // Once the movie has freed the character, its pixels go as soon as nothing but the
    // character shares them.
    void CharacterFreed() override { pixels->MarkFreeWhenUnreferenced(); }

    // The tag, always in long form; the decoder reads it from here, so the pixels can be
    // rebuilt after a purge however the movie's bytes move.
    std::vector<uint8_t> tag;
    std::unique_ptr<PixelBuffer> pixels = std::make_unique<PixelBuffer>();
    // The tag could not be decoded: not tried again.
    bool failed = false;
};

uint16_t Word(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t DWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The character's tag rebuilt with a long header. The range starts at a long header, or two
// bytes before a short one; anything else gives false. (A code that is no bitmap tag fails
// in the build.)
bool CopyTag(const CharacterDef* ch, std::vector<uint8_t>& out)
{
    const uint8_t* data = ch->Data();
    int32_t length = ch->dataLength;
    if (!data || length < kRangeLead)
        return false;
    uint32_t bodyLength = uint32_t(length - kLongHeaderSize);
    uint16_t code = 0;
    uint16_t word = Word(data);
    if ((word & kShortLengthMask) == kShortLengthMask && DWord(data + 2) == bodyLength) {
        code = uint16_t(word >> 6);
    } else {
        word = Word(data + 4);
        if ((word & kShortLengthMask) != bodyLength)
            return false;
        code = uint16_t(word >> 6);
    }
    out.resize(size_t(kLongHeaderSize) + bodyLength);
    uint16_t head = uint16_t(code << 6 | kShortLengthMask);
    out[0] = uint8_t(head);
    out[1] = uint8_t(head >> 8);
    for (int i = 0; i < 4; ++i)
        out[size_t(2 + i)] = uint8_t(bodyLength >> (8 * i));
    std::memcpy(out.data() + kLongHeaderSize, data + length - int32_t(bodyLength), bodyLength);
    return true;
}

void Build(CharacterDef* ch, BitmapAttachment& a)
{
    ScriptPlayer* movie = ch->movie;
    BitmapBuildEnv env;
    env.cache = &BitmapCacheOf(movie->host);
    env.movieVersion = BuildMovieVersion(movie);
    // A JPEG without tables of its own decodes with the movie's shared tables.
    std::optional<JpegDecoder> tables;
    SParser tableParser;
    ScriptBuffer* bytes = movie->Buffer();
    uint16_t code = uint16_t(Word(a.tag.data()) >> 6);
    if (code == stagDefineBits && bytes && bytes->data)
        for (const ScriptPlayer::ByteRange& r : movie->jpegTableTags) {
            // A damaged tables tag is passed over for a later one.
            tableParser.Attach(bytes->data + r.offset, 0, r.length);
            bool fatal = false;
            if (tables.emplace().Begin(&tableParser, &fatal)) {
                env.jpegTables = &*tables;
                break;
            }
        }
    // Each build of a character's pixels is measured in the player's telemetry.
    env.telemetry = movie->TelemetrySession();
    a.pixels->BuildCharacterBits(&env, false);
    if (env.halt && movie->host)
        movie->host->Halt();
    if (env.failed || env.halt || !a.pixels->Bits())
        a.failed = true;
}

} // namespace

int32_t BuildMovieVersion(const ScriptPlayer* movie)
{
    // The decoders' version rules follow the player's active movie, not the defining one: a
    // child movie's images decode as the movie in charge would have them.
    MovieHost* host = movie ? movie->host : nullptr;
    if (host && host->playerActiveMovieVersion)
        return host->playerActiveMovieVersion();
    if (BitmapCache* cache = host ? host->PlayerBitmapCache() : nullptr; cache && cache->HasActiveMovieVersion())
        return cache->ActiveMovieVersion();
    return movie ? movie->GetMovieVersion() : kLatestMovieVersion;
}

namespace {

// The character's attachment, made with its tag copy on first use; null for another kind.
BitmapAttachment* AttachmentOf(CharacterDef* ch)
{
    if (!ch || ch->type != kCharBits || !ch->movie)
        return nullptr;
    FreeReleasedOrphans();
    auto* a = dynamic_cast<BitmapAttachment*>(ch->attachment.get());
    if (!a) {
        auto made = std::make_shared<BitmapAttachment>();
        if (!CopyTag(ch, made->tag))
            made->failed = true;
        else
            made->pixels->SetSourceTag(nullptr, made->tag.data(), uint32_t(made->tag.size()));
        a = made.get();
        ch->attachment = std::move(made);
    }
    return a;
}

} // namespace

PixelBuffer* CharacterPixels::SourceOf(CharacterDef* ch)
{
    BitmapAttachment* a = AttachmentOf(ch);
    return a && !a->failed ? a->pixels.get() : nullptr;
}

bool CharacterPixels::HoldsPixels(const CharacterDef* ch)
{
    const auto* a = ch ? dynamic_cast<const BitmapAttachment*>(ch->attachment.get()) : nullptr;
    return a && !a->failed && a->pixels && a->pixels->Bits();
}

PixelBuffer* CharacterPixels::PixelsOf(CharacterDef* ch)
{
    BitmapAttachment* a = AttachmentOf(ch);
    if (!a || a->failed)
        return nullptr;
    if (!a->pixels->Bits()) {
        Build(ch, *a);
        if (!a->failed)
            ch->bounds = ch->edgeBounds = SRECT::Make(0, a->pixels->Width() * kTwipsPerPixel, 0,
                                                      a->pixels->Height() * kTwipsPerPixel);
    }
    return a->failed ? nullptr : a->pixels.get();
}

void CharacterPixels::MeasureImageSprite(CharacterDef* sprite)
{
    if (!sprite || sprite->type != kCharImageSprite || !sprite->bounds.IsEmpty() || !sprite->imageSource)
        return;
    if (PixelsOf(sprite->imageSource))
        sprite->bounds = sprite->edgeBounds = sprite->imageSource->bounds;
}

CharacterPixels& SharedCharacterPixels()
{
    static CharacterPixels source;
    return source;
}

BitmapCache& SharedBitmapCache()
{
    // Never destroyed: characters released late in the process still leave it cleanly.
    static BitmapCache* cache = new BitmapCache;
    return *cache;
}

BitmapCache& BitmapCacheOf(MovieHost* host)
{
    BitmapCache* cache = host ? host->PlayerBitmapCache() : nullptr;
    return cache ? *cache : SharedBitmapCache();
}

} // namespace render
