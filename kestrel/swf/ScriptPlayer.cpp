#include "kestrel/swf/ScriptPlayer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <cctype>

#include <openssl/evp.h>

#include "core/PercentEscape.h"
#include "core/TextEncoding.h"
#include "gc/GC.h"
#include "gc/Telemetry.h"
#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/MovieDecoder.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptLoaderLink.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/UrlVariables.h"

namespace {

constexpr int32_t kHeaderSize = 8;
// Readers may touch this many bytes past the image (bit refills of a record's last bytes).
constexpr int32_t kImageSlack = 17;
// The image starts this large and grows as bytes arrive, up to the file length: a
// claimed length is never allocated before the bytes are there.
constexpr int32_t kInitialImage = 64 * 1024;
// The first-tag check waits for this many bytes of image.
constexpr int32_t kFirstTagBytes = 35;

bool ContainsNoCase(const char* haystack, const char* needle)
{
    std::string h(haystack), n(needle);
    for (auto& c : h)
        c = char(std::tolower(uint8_t(c)));
    for (auto& c : n)
        c = char(std::tolower(uint8_t(c)));
    return h.find(n) != std::string::npos;
}

bool HasMoviePrefix(const uint8_t* b, int32_t n)
{
    if (n < 3)
        return false;
    char c0 = char(b[0] & ~0x20), c1 = char(b[1] & ~0x20), c2 = char(b[2] & ~0x20);
    if ((c0 == 'F' || c0 == 'C' || c0 == 'Z') && c1 == 'W' && c2 == 'S')
        return true;
    return b[0] == '<' && b[1] == '?';
}

} // namespace

ScriptPlayer::ScriptPlayer(MovieHost* h) : ScriptThread(h)
{
    movie = this;
    ClearMovie();
}

ScriptPlayer::~ScriptPlayer()
{
    Destroy(true);
}

void ScriptPlayer::Destroy(bool fromDestructor)
{
    if (destroyed)
        return;
    destroyed = true;
    fileLength = 0;
    ClearMovie();
    FreeDictionary();
    ScriptPlayerHandle::Orphan(movieHandle_);
    if (loaderRecord)
        loaderRecord->Release();
    loaderRecord = nullptr;
    scratch_.clear();
    scratch_.shrink_to_fit();
    if (!fromDestructor)
        Close();
    else if (host)
        host->UnregisterTimeline(this); // no queue may keep a movie that is gone
}

ScriptPlayerHandle* ScriptPlayer::GetMovieHandle()
{
    if (!movieHandle_)
        movieHandle_ = ScriptPlayerHandle::Create(this);
    return movieHandle_;
}

void ScriptPlayer::BookImage() {
    const ScriptBuffer* b = reader.buffer;
    const int64_t owned = b && b->ownsData && b->data ? int64_t(b->length) + kImageSlack : 0;
    // The statistics count the image as far as it is allocated: the whole file length once all
    // of it is there. A data load's bytes are no image.
    const int64_t image = owned && !dataLoad ? int64_t(b->length) : 0;
    if (image != imageEntryBytes_) {
        imageEntry_.reset();
        imageEntryBytes_ = image;
        if (image && host)
            imageEntry_ = host->RegisterMemory(MemoryCategory(loadKind), image);
    }
    corvex::GC* gc = host ? host->Collector() : nullptr;
    if (!gc || owned == imageBooked_) return;
    if (owned > imageBooked_)
        gc->signalDependentAlloc(size_t(owned - imageBooked_), 0);
    else
        gc->signalDependentFree(size_t(imageBooked_ - owned), 0);
    imageBooked_ = owned;
}

bool ScriptPlayer::IsImageLoad(int32_t kind)
{
    return kind == kLoadJpeg || kind == kLoadPng || kind == kLoadGif || kind == kLoadJpegXr || kind == kLoadAtf;
}

int32_t ScriptPlayer::MemoryCategory(int32_t kind)
{
    if (IsImageLoad(kind))
        return kMemoryLoadedImage;
    return kind == kLoadMp3 || kind == kLoadMp3Streamed ? kMemoryLoadedSound : kMemoryMovie;
}

int32_t ScriptPlayer::GetMovieVersion() const
{
    if (version)
        return version;
    if (ScriptPlayer* parent = host ? host->ParentMovie(rootObject) : nullptr)
        return parent->version < 6 ? 0 : parent->version;
    return kUnknownVersion;
}

bool ScriptPlayer::IsVersion8OrParent() const
{
    // Each step climbs to the movie of a parent node, so the walk ends at the display root;
    // the bound only guards against a host that answers in a circle.
    const ScriptPlayer* m = this;
    for (int hops = 0; m && hops < 4096; ++hops) {
        if (m->version >= 8)
            return true;
        if (!m->rootObject || !m->host)
            return false;
        m = m->host->ParentMovie(m->rootObject);
    }
    return false;
}

uint64_t* ScriptPlayer::EnsureScratch(int32_t count)
{
    size_t want = size_t(std::max(count, kMinScratchSlots));
    if (scratch_.size() < want)
        scratch_.assign(want, 0);
    return scratch_.data();
}

void ScriptPlayer::FreeDictionary()
{
    // What other movies bound of this one goes first: their aliases, then their nodes of it.
    if (!importers_.empty()) {
        std::vector<ScriptPlayerHandle*> importers;
        importers.swap(importers_);
        for (ScriptPlayerHandle* h : importers) {
            if (h->target)
                h->target->ForgetImportsFrom(this);
            h->Release();
        }
        if (host)
            host->MovieDictionaryGoing(this);
    }
    for (CharacterDef*& head : dictionary_) {
        while (head) {
            CharacterDef* next = head->next;
            delete head;
            head = next;
        }
    }
    generated_.clear();
    exports_.clear();
    for (ScriptPlayerHandle* h : exporterMovies_)
        h->Release();
    exporterMovies_.clear();
    pendingImportLevel = -1;
    importCheckPending = false;
    importBodyOffset = -1;
    classicFonts_.clear();
    compactFonts_.clear();
}

CharacterDef* ScriptPlayer::FindExportedCharacter(const char* name) const
{
    if (!name)
        return nullptr;
    std::vector<const ScriptPlayer*> searched;
    return FindExportedFrom(name, searched);
}

CharacterDef* ScriptPlayer::FindExportedFrom(const char* name, std::vector<const ScriptPlayer*>& searched) const
{
    // Each movie is searched once (and the chain after it with it), so that movies importing
    // from one another and chains that loop end; the bound keeps the search short.
    constexpr size_t kMaxMovies = 256;
    for (const ScriptPlayer* m = this; m; m = m->lookupNext) {
        if (searched.size() >= kMaxMovies || std::find(searched.begin(), searched.end(), m) != searched.end())
            return nullptr;
        searched.push_back(m);
        auto it = m->exports_.find(name);
        if (it != m->exports_.end())
            return it->second;
        // The movies it imported from (recorded from version 6 on) are searched as it is: what
        // they export, what their own sources export and what follows them.
        for (const ScriptPlayerHandle* h : m->exporterMovies_)
            if (const ScriptPlayer* from = h->target)
                if (CharacterDef* found = from->FindExportedFrom(name, searched))
                    return found;
    }
    return nullptr;
}

void ScriptPlayer::AddImporter(ScriptPlayer* importer)
{
    for (const ScriptPlayerHandle* h : importers_)
        if (h->target == importer)
            return;
    ScriptPlayerHandle* handle = importer->GetMovieHandle();
    handle->Retain();
    importers_.push_back(handle);
}

void ScriptPlayer::ForgetImportsFrom(const ScriptPlayer* exporter)
{
    for (CharacterDef* head : dictionary_)
        for (CharacterDef* ch = head; ch; ch = ch->next)
            if (ch->type == kCharExternal && ch->target && ch->target->movie == exporter)
                ch->target = nullptr;
}

CharacterDef* ScriptPlayer::FindDictionaryEntry(uint32_t id) const
{
    const uint16_t key = uint16_t(id);
    CharacterDef* ch = dictionary_[key & (kChains - 1)];
    while (ch && ch->id != key)
        ch = ch->next;
    return ch;
}

void ScriptPlayer::Export(CharacterDef* ch, const std::string& name)
{
    auto [it, added] = exports_.emplace(name, ch);
    if (!added && it->second != ch) {
        it->second->exportName.clear();
        it->second = ch;
    }
    ch->exportName = name;
}

void ScriptPlayer::ClearMovie()
{
    // The root clip goes first: its nodes show characters of the dictionary.
    if (rootObject && (flags & kPlacedRoot) && host)
        host->RemoveChildAtDepth(loadParent, depth);
    rootObject = nullptr;
    flags &= uint16_t(~kPlacedRoot);
    // Nothing of the movie plays on once it is emptied (its sandbox still tells which).
    if (CSoundMixer* mixer = host ? host->ExistingSoundMixer() : nullptr)
        mixer->StopMovieSounds(this);
    FreeDictionary();
    ClearState();
    BookImage();
    headerParsed = false;
    fileAttributes = 0;
    firstTagChecked = false;
    securityContext.reset();
    responseHeaders.clear();
    fileLength = -1;
    headerBytesRead = 0;
    framesLoaded = -1;
    frameScanPos = 0;
    framesArrived_ = lastFrameEnd_ = 0;
    frameCountSettled_ = endedEarly = false;
    decoder_.reset();
    sniff_.clear();
    mp3ScanPos_ = 0;
    debugScanPos_ = -1;
    bytesReceived = 0;
    bytesTotal = 0;
    loadKind = kLoadUnknown;
    version = 0;
    isScript3 = false;
    loadComplete = started = loadEventSent = corruptCompressed = fileAttributeWait = false;
    jpegTableTags.clear();
    looksLikeText = headerBytesChecked = false;
    textBytesChecked = utf8Pending = 0;
    firstAbcOffset = -1;
    decodedAbcOffsets.clear();
    requestFlags = 0;
    parameters.clear();
    newTextRules = false;
    debugScanPending = true;
    ClearDebugInfo();
    scratch_.clear();
}

void ScriptPlayer::ClearDebugInfo()
{
    if (debugInfo && debugInfo->listener)
        debugInfo->listener->MovieGoing(this);
    debugInfo.reset();
    debugId.fill(0);
    hasDebugId = false;
    debugInfoAsked_ = false;
}

namespace {
constexpr int kMaxAliasHops = 256;
}

CharacterDef* ScriptPlayer::FindCharacter(uint32_t id) const
{
    uint16_t key = uint16_t(id);
    CharacterDef* ch = dictionary_[key & (kChains - 1)];
    while (ch && ch->id != key)
        ch = ch->next;
    // Aliases that lead back to themselves resolve to nothing instead of looping.
    for (int hops = 0; ch && ch->type == kCharExternal; ++hops) {
        if (hops == kMaxAliasHops)
            return nullptr;
        ch = ch->target;
    }
    return ch;
}

CharacterDef* ScriptPlayer::CreateCharacter(uint32_t id)
{
    uint16_t key = uint16_t(id);
    CharacterDef*& head = dictionary_[key & (kChains - 1)];
    for (CharacterDef* ch = head; ch; ch = ch->next) {
        if (ch->id == key)
            return nullptr;
    }
    auto* ch = new CharacterDef;
    ch->Init(this, key, kCharShape, 0);
    ch->next = head;
    head = ch;
    return ch;
}

void ScriptPlayer::OrphanCharacter(uint16_t id)
{
    CharacterDef** link = &dictionary_[id & (kChains - 1)];
    while (*link) {
        CharacterDef* ch = *link;
        if (ch->id != id) {
            link = &ch->next;
            continue;
        }
        *link = ch->next;
        // Objects already placed from it stay valid.
        ch->id = CharacterDef::kOrphanId;
        if (ch->attachment)
            ch->attachment->CharacterFreed();
        ch->next = dictionary_[kChains];
        dictionary_[kChains] = ch;
    }
}

CharacterDef* ScriptPlayer::CreateGenerated(uint16_t id, int32_t kind, uint16_t code)
{
    auto ch = std::make_unique<CharacterDef>();
    ch->Init(this, id, kind, code);
    ch->flags |= CharacterDef::kFlagGenerated;
    generated_.push_back(std::move(ch));
    return generated_.back().get();
}

CharacterDef* ScriptPlayer::CopyGenerated(const CharacterDef& from)
{
    auto ch = std::make_unique<CharacterDef>(from);
    ch->next = nullptr;
    generated_.push_back(std::move(ch));
    return generated_.back().get();
}

std::vector<const CharacterDef*> ScriptPlayer::Characters() const
{
    std::vector<const CharacterDef*> all;
    for (int i = 0; i < kChains; ++i) {
        for (CharacterDef* ch = dictionary_[i]; ch; ch = ch->next)
            all.push_back(ch);
    }
    std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->id < b->id; });
    return all;
}

void ScriptPlayer::GetLoadProgress(int32_t* loaded, int32_t* total) const
{
    const bool image = IsImageLoad(loadKind);
    *loaded = std::max(image ? bytesReceived : tagsEnd, 0);
    *total = std::max(image ? bytesTotal : fileLength, 0);
}

bool ScriptPlayer::GetStageSize(int32_t* width, int32_t* height) const
{
    if (error || !headerParsed)
        return false;
    *width = (frameRect.xmax - frameRect.xmin) / 20;
    *height = (frameRect.ymax - frameRect.ymin) / 20;
    return true;
}

const char* ScriptPlayer::ResponseHeader(const char* name) const
{
    for (const auto& [key, value] : responseHeaders) {
        if (strcasecmp(key.c_str(), name) == 0)
            return value.c_str();
    }
    return nullptr;
}

bool ScriptPlayer::CheckContentDisposition() const
{
    const char* v = ResponseHeader("Content-Disposition");
    return v && ContainsNoCase(v, "attachment");
}

bool ScriptPlayer::IsNoSniffRefusal() const
{
    const char* options = ResponseHeader("X-Content-Type-Options");
    if (!options || !ContainsNoCase(options, "nosniff"))
        return false;
    const char* type = ResponseHeader("Content-Type");
    return !type || strncasecmp(type, kMovieContentType, std::strlen(kMovieContentType)) != 0;
}

std::string ScriptPlayer::DebugInfoUrl(const std::string& url)
{
    size_t query = url.find('?');
    std::string path = url.substr(0, query);
    std::string rest = query == std::string::npos ? "" : url.substr(query);
    if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".swf") == 0)
        path.back() = 'd';
    else
        path += ".swd";
    return path + rest;
}

bool ScriptPlayer::RefuseAttachment(const uint8_t* first)
{
    // Decided on the signature whatever the size of the chunk that brought it; later chunks
    // find the error and are ignored.
    if (first[0] == '<' || !CheckContentDisposition())
        return false;
    if (scriptLoaderLink)
        RefuseToScriptLoader(ScriptLoaderLink::kErrorAttachment, RefusalUrl(), std::string());
    else if (host)
        host->ReportMessage(kMessageGroupLoad, kMessageAttachmentRefused, RefusalUrl().c_str());
    error = kErrorRefused;
    aborted = true;
    return true;
}

void ScriptPlayer::RefuseToScriptLoader(int32_t id, const std::string& first, const std::string& second) {
    ScriptLoaderLink* link = scriptLoaderLink;
    scriptLoaderLink = nullptr;
    error = kErrorRefused;
    aborted = true;
    if (link) link->RefuseContent(id, first, second);
}

bool ScriptPlayer::RefuseCodeImport() {
    if (!scriptLoaderLink || scriptLoaderLink->AllowsCodeImport()) return false;
    RefuseToScriptLoader(ScriptLoaderLink::kErrorCodeImport, std::string(), std::string());
    return true;
}

bool ScriptPlayer::RefuseOtherLocalSandbox(bool assigned) {
    if (!scriptLoaderLink) return false;
    const SecurityContext* requester = scriptLoaderLink->RequesterContext();
    if (!requester) return false;
    const int32_t from = requester->GetSandboxType();
    if (from != kSandboxLocalWithFile && from != kSandboxLocalWithNetwork) return false;
    // A table that refused the movie knows the local file in the other local sandbox.
    if (assigned) {
        if (!securityContext) return false;
        const int32_t to = securityContext->GetSandboxType();
        if ((to != kSandboxLocalWithFile && to != kSandboxLocalWithNetwork) || to == from) return false;
    }
    RefuseToScriptLoader(ScriptLoaderLink::kErrorLocalSandboxes, requester->GetURL().url, RefusalUrl());
    return true;
}

void ScriptPlayer::PushStreamData(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length < 1)
        return;
    // While the verdict on the URL is awaited its bytes wait too, unread and uncounted.
    if (holdKind_ == kHoldData) {
        heldBytes_.insert(heldBytes_.end(), bytes, bytes + length);
        return;
    }
    bytesReceived += length;
    if (loadKind == kLoadUnknown && sniff_.empty() && HasMoviePrefix(bytes, length)) {
        loadKind = kLoadMovie;
        if (RefuseAttachment(bytes))
            return;
    }
    if (loadKind == kLoadMovie && RefuseCodeImport()) return;
    if (loadKind == kLoadMovie || dataLoad) {
        // A sound load takes no movie.
        if (IsSoundLoad())
            return;
        corvex::TelemetrySpan received(TelemetrySession(), ".network.swf.received");
        ParseMovieData(bytes, length);
        StartMovie();
        return;
    }
    corvex::TelemetrySpan received(TelemetrySession(), ".network.image.received");
    // The kind is not known yet: keep the bytes until the first ones tell.
    sniff_.insert(sniff_.end(), bytes, bytes + length);
    if (loadKind == kLoadUnknown)
        ClassifySniffed();
    if (loadKind == kLoadUnknown && host)
        host->ReportMessage(kMessageGroupLoad, kMessageUnknownContent, url.c_str());
}

void ScriptPlayer::ClassifySniffed()
{
    int32_t n = int32_t(sniff_.size());
    const uint8_t* b = sniff_.data();
    if (HasMoviePrefix(b, n)) {
        loadKind = kLoadMovie;
        if (IsSoundLoad())
            return;
        std::vector<uint8_t> held;
        held.swap(sniff_);
        if (RefuseAttachment(held.data()) || RefuseCodeImport()) return;
        ParseMovieData(held.data(), n);
        StartMovie();
        return;
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
        loadKind = kLoadJpeg;
        return;
    }
    if (GetMovieVersion() >= 8) {
        if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
            loadKind = kLoadPng;
        else if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
            loadKind = kLoadGif;
        else if (IsJpegXrSignature(b, n))
            loadKind = kLoadJpegXr;
        else if (IsAtfSignature(b, n))
            loadKind = kLoadAtf;
        if (loadKind != kLoadUnknown)
            return;
    }
    if (IsSoundLoad() && FindMp3Frames())
        loadKind = (requestFlags & kRequestStreamSound) ? kLoadMp3Streamed : kLoadMp3;
}

int ScriptPlayer::Mp3FrameAt(const uint8_t* b, int64_t n, int64_t p, codecs::MP3FrameHeader* first)
{
    if (n - p <= 3 || b[p] != 0xFF || !codecs::MP3FrameHeader::Parse(b + p, first) || first->frameLengthBits < 32)
        return 0;
    const int64_t frame = first->frameLengthBits / 8;
    codecs::MP3FrameHeader second;
    if (n - p == frame || (n - p >= frame + 4 && codecs::MP3FrameHeader::Parse(b + p + frame, &second)))
        return 1;
    return n - p < frame + 4 ? -1 : 0;
}

bool ScriptPlayer::FindMp3Frames()
{
    const uint8_t* b = sniff_.data();
    const int64_t n = int64_t(sniff_.size());
    if (n <= 3 || std::memcmp(b, "RIFF", 4) == 0)
        return false;
    // Positions before mp3ScanPos_ failed for good; one whose frame runs past the bytes that
    // have arrived is looked at again with the next chunk.
    bool settled = true;
    for (int64_t p = mp3ScanPos_; n - p > 3; ++p) {
        codecs::MP3FrameHeader first;
        const int found = Mp3FrameAt(b, n, p, &first);
        if (found > 0)
            return true;
        if (settled && found == 0)
            mp3ScanPos_ = int32_t(p + 1);
        else
            settled = false;
    }
    return false;
}

bool ScriptPlayer::IsJpegXrSignature(const uint8_t* bytes, int32_t length)
{
    return length >= 4 && std::memcmp(bytes, "\x49\x49\xBC\x01", 4) == 0;
}

bool ScriptPlayer::IsAtfSignature(const uint8_t* bytes, int32_t length)
{
    return length >= 3 && std::memcmp(bytes, "ATF", 3) == 0;
}

int32_t ScriptPlayer::ConverterFor(int32_t kind)
{
    switch (kind) {
    case kLoadJpeg: return kConvertJpeg;
    case kLoadPng: return kConvertPng;
    case kLoadGif: return kConvertGif;
    case kLoadJpegXr: return kConvertJpegXr;
    case kLoadAtf: return kConvertAtf;
    case kLoadMp3: return kConvertMp3;
    default: return -1;
    }
}

void ScriptPlayer::FinishStreamData()
{
    // A stream that ends short of the header's length, without the End tag: the movie is the
    // frames that arrived whole; the rest of a frame cut in its middle is dropped.
    if (loadKind == kLoadMovie && !dataLoad && !error && headerParsed && !ImageComplete() && !corruptCompressed) {
        endedEarly = true;
        EndImageAt(lastFrameEnd_);
        ParseHeader();
    }
    if (int32_t converter = ConverterFor(loadKind); converter >= 0) {
        std::vector<uint8_t> held;
        held.swap(sniff_);
        ConvertLoadedContent(held.data(), int32_t(held.size()), converter);
        StartMovie();
    } else if (loadKind == kLoadUnknown && !IsSoundLoad() && !sniff_.empty()) {
        std::vector<uint8_t> held;
        held.swap(sniff_);
        ParseMovieData(held.data(), int32_t(held.size()));
        StartMovie();
    }
    sniff_.clear();
    sniff_.shrink_to_fit();
}

void ScriptPlayer::ParseMovieData(const uint8_t* bytes, int32_t length)
{
    if (dataLoad) {
        ParseDataChunk(bytes, length);
        return;
    }
    if (error || length <= 0)
        return;
    corvex::TelemetrySpan parse(TelemetrySession(), ".swf.parse");
    while (fileLength < 0 && length > 0) {
        int32_t n = std::min(length, kHeaderSize - headerBytesRead);
        std::memcpy(headerBytes + headerBytesRead, bytes, size_t(n));
        headerBytesRead += n;
        bytes += n;
        length -= n;
        if (headerBytesRead < kHeaderSize)
            return;
        ReadFileHeader();
        if (error)
            return;
    }
    if (length > 0 && !AppendBody(bytes, length))
        return;
    if (host && host->IsHalted())
        return;
    if (digestRequested)
        HashLoadedBytes();
    if (!firstTagChecked)
        CheckFirstTag();
    if (firstTagChecked && version == 8)
        SetQueryStringVariables(); // version 8 sets them with every chunk from the first tag on
    if (firstTagChecked)
        SetPageVariables();
    ParseHeader();
}

corvex::Telemetry* ScriptPlayer::TelemetrySession() const { return host ? host->TelemetrySession() : nullptr; }

void ScriptPlayer::TelemetryValue(const char* name, const std::string& text) const {
    corvex::Telemetry* session = TelemetrySession();
    if (session && session->enabled) session->WriteValue(name, text.c_str());
}

void ScriptPlayer::HashLoadedBytes()
{
    if (tagsEnd <= 0 || !reader.buffer)
        return;
    int32_t covered = tagsEnd;
    if (!ImageComplete()) {
        covered = 0x4000;
        while (covered <= INT32_MAX / 2 && covered * 2 < tagsEnd)
            covered *= 2;
    }
    // Bytes that have not arrived would make the digest differ between equal movies.
    if (covered > tagsEnd || digestLength >= covered)
        return;
    unsigned int size = 0;
    if (EVP_Digest(reader.buffer->data, size_t(covered), digest, &size, EVP_sha256(), nullptr) == 1 && size == sizeof digest)
        digestLength = covered;
}

void ScriptPlayer::ReadFileHeader()
{
    decoder_.reset();
    uint8_t sig = headerBytes[0];
    if ((sig != 'F' && sig != 'C' && sig != 'Z') || headerBytes[1] != 'W' || headerBytes[2] != 'S'
        || headerBytes[3] == 0) {
        error = kErrorBadHeader;
        return;
    }
    version = headerBytes[3];
    newTextRules = version >= 7;
    int32_t claimed = int32_t(uint32_t(headerBytes[4]) | uint32_t(headerBytes[5]) << 8
                              | uint32_t(headerBytes[6]) << 16 | uint32_t(headerBytes[7]) << 24);
    // The image and its slack must be addressable by a 32-bit position.
    if (claimed <= kHeaderSize - 1 || claimed > INT32_MAX - kImageSlack) {
        error = kErrorBadHeader;
        return;
    }
    fileLength = claimed;
    if (sig != 'F') {
        decoder_ = MovieDecoder::Create(sig == 'Z' ? MovieDecoder::kLzma : MovieDecoder::kZlib,
                                        int64_t(fileLength) - kHeaderSize);
        if (!decoder_) {
            error = kErrorNoMemory;
            return;
        }
        if (sig == 'C') {
            looksLikeText = true;
            textBytesChecked = 0;
        }
    }
    int32_t capacity = std::min(fileLength, kInitialImage);
    auto* block = static_cast<uint8_t*>(std::calloc(size_t(capacity) + kImageSlack, 1));
    if (!block) {
        error = kErrorNoMemory;
        return;
    }
    auto* b = new ScriptBuffer;
    b->data = block;
    b->length = capacity;
    b->ownsData = true;
    ScriptBuffer::Release(reader.buffer);
    reader.buffer = b;
    std::memcpy(block, headerBytes, kHeaderSize);
    TelemetryValue(".swf.size", std::to_string(fileLength));
    tagsEnd = kHeaderSize;
    reader.pos = kHeaderSize;
    reader.tagEnd = SParser::kUnboundedEnd;
    BookImage();
}

bool ScriptPlayer::ReserveImage(int64_t need)
{
    ScriptBuffer* b = reader.buffer;
    if (int64_t(tagsEnd) + need <= b->length)
        return true;
    // Growing fourfold keeps the bytes copied by growth below a third of the image.
    int64_t want = std::max<int64_t>(int64_t(tagsEnd) + need, int64_t(b->length) * 4);
    int32_t capacity = int32_t(std::min<int64_t>(want, fileLength));
    if (capacity <= b->length)
        return false;
    {
        std::lock_guard<std::mutex> hold(b->moving);
        auto* block = static_cast<uint8_t*>(std::realloc(b->data, size_t(capacity) + kImageSlack));
        if (!block)
            return false;
        std::memset(block + b->length, 0, size_t(capacity - b->length) + kImageSlack);
        b->data = block;
        b->length = capacity;
    }
    BookImage();
    return true;
}

bool ScriptPlayer::AppendBody(const uint8_t* bytes, int32_t length)
{
    if (!decoder_) {
        int32_t n = std::min(length, fileLength - tagsEnd); // bytes past the file length are ignored
        if (n <= 0)
            return true;
        if (!ReserveImage(n)) {
            error = kErrorNoMemory;
            return false;
        }
        std::memcpy(reader.buffer->data + tagsEnd, bytes, size_t(n));
        tagsEnd += n;
        return true;
    }
    if (decoder_->mode() == MovieDecoder::kLzma && version < 13) {
        error = kErrorDecompress;
        corruptCompressed = true;
        return false;
    }
    if (decoder_->ended())
        return true;
    if (tagsEnd >= fileLength) {
        // The End tag came before the claimed length: what follows is not inflated, but still
        // tells whether the body looks like text.
        if (looksLikeText)
            CheckText(bytes, length);
        return !host || !host->IsHalted();
    }
    int32_t consumed = 0;
    while (consumed < length) {
        if (tagsEnd >= fileLength)
            break; // a body that inflates past the file length: the rest is ignored, as for "FWS"
        if (tagsEnd >= reader.buffer->length && !ReserveImage(std::min<int64_t>(fileLength - tagsEnd, kInitialImage))) {
            error = kErrorNoMemory;
            return false;
        }
        MovieDecoder::Step s = decoder_->Decode(bytes + consumed, length - consumed, reader.buffer->data + tagsEnd,
                                                reader.buffer->length - tagsEnd);
        if (!s.ok) {
            error = kErrorDecompress;
            corruptCompressed = true;
            return false;
        }
        consumed += s.consumed;
        tagsEnd += s.produced;
        if (decoder_->ended() || (s.consumed == 0 && s.produced == 0))
            break;
    }
    reader.buffer->data[0] = 'F';
    if (looksLikeText)
        CheckText(bytes, std::min(consumed, length));
    return !host || !host->IsHalted();
}

void ScriptPlayer::CheckText(const uint8_t* bytes, int32_t n)
{
    if (!headerBytesChecked) {
        headerBytesChecked = true;
        const char* type = ResponseHeader("Content-Type");
        if (type && strncasecmp(type, kMovieContentType, std::strlen(kMovieContentType)) == 0) {
            looksLikeText = false;
            return;
        }
        CheckText(headerBytes, kHeaderSize);
        textBytesChecked -= kHeaderSize; // the header does not count toward the limit
        if (!looksLikeText)
            return;
    }
    if (textBytesChecked >= kTextCheckBytes)
        return;
    n = std::min(n, kTextCheckBytes - textBytesChecked);
    for (int32_t i = 0; i < n && looksLikeText; ++i) {
        uint8_t c = bytes[i];
        if (utf8Pending > 0) {
            if ((c & 0xC0) == 0x80)
                --utf8Pending;
            else
                looksLikeText = false;
        } else if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) utf8Pending = 1;
            else if ((c & 0xF0) == 0xE0) utf8Pending = 2;
            else if ((c & 0xF8) == 0xF0) utf8Pending = 3;
            else if ((c & 0xFC) == 0xF8) utf8Pending = 4;
            else if ((c & 0xFE) == 0xFC) utf8Pending = 5;
            else looksLikeText = false;
        }
    }
    textBytesChecked += n;
    if (looksLikeText && textBytesChecked >= kTextCheckBytes && host)
        host->Halt();
}

void ScriptPlayer::CheckFirstTag()
{
    if (tagsEnd < kFirstTagBytes && !ImageComplete())
        return;
    SParser p;
    p.AttachShared(reader.buffer, kHeaderSize, fileLength);
    SRECT r;
    p.GetRect(&r);
    if (p.pos > tagsEnd - 10)
        return;
    p.SkipBytes(4);
    int code = p.GetTagHeader(tagsEnd);
    if (code == SParser::kTagCorrupt)
        return;
    if (code == SParser::kTagIncomplete && (p.tagCode >> 6) == stagFileAttributes && !ImageComplete())
        return;
    fileAttributes = 0;
    if (code == stagFileAttributes && p.tagEnd - p.pos >= 4) {
        fileAttributes = p.GetDWord();
        if (fileAttributes & kAttrActionScript3) {
            // A movie that a script loader loads runs its ActionScript 3 in the loader's machine.
            if (AdmitsScript3())
                isScript3 = true;
            if (version < 9 && host)
                host->Halt();
        }
    }
    if (!(fileAttributes & kAttrActionScript3) && host && host->IsSecondaryPlayer()) host->Halt();
    // A movie of ActionScript 1 or 2 under a script loader, where the player refuses those.
    if (!isScript3 && scriptLoaderLink && host && host->RefusesAvm1UnderScriptLoader()) {
        RefuseToScriptLoader(ScriptLoaderLink::kErrorAvm1Refused, RefusalUrl(), std::string());
        return;
    }
    firstTagChecked = true;
    const uint32_t ownFlags = fileAttributes;
    fileAttributes |= kAttrChecked;
    if (isRootMovie && host) {
        host->OnRootMovieAttributes(this);
        // Direct presentation, asked for second, wins over the GPU's when both are.
        if (ownFlags & kAttrUseGpu)
            host->RequestRenderMode(kRenderModeGpu);
        if (ownFlags & kAttrUseDirectBlit)
            host->RequestRenderMode(kRenderModeDirect);
    }
    const bool assigned = AssignSecurityContext();
    if (RefuseOtherLocalSandbox(assigned)) return;
    if (!assigned) {
        error = kErrorRefused;
        return;
    }
    if (version != 8) {
        SetQueryStringVariables();
        // Where a movie's resource modules come from is not the URL's to say.
        if (isScript3)
            parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                            [](const auto& p) { return p.first == "resourceModuleURLs"; }),
                             parameters.end());
    }
}

bool ScriptPlayer::AssignSecurityContext()
{
    if (securityContext)
        return true;
    if (!host || !host->securityTable || url.empty())
        return true;
    // The file attributes are known once the first tag was looked at, or once the whole movie
    // is there (one too short for the first-tag check has none).
    if (!firstTagChecked && !(headerParsed && ImageComplete()))
        return true;
    UrlResolution where;
    where.Set(url);
    // A local movie that asks for the network lives in the local-with-network sandbox.
    const bool useNetwork = (fileAttributes & kAttrUseNetwork) && where.kind == UrlResolution::kLocalFile;
    const int32_t loadType = useNetwork ? SecurityContextTable::kLoadUseNetwork : SecurityContextTable::kLoadNormal;
    // A preload movie's sandbox record is its own, shared with no other movie.
    securityContext = host->securityTable->CreateContext(where, version > 0 ? version : 1,
                                                         (fileAttributes & kAttrActionScript3) != 0, loadType, this,
                                                         (requestFlags & kRequestPreload) != 0);
    if (securityContext && mediaEngineLoad)
        securityContext->mediaLoaderContext = true;
    return securityContext != nullptr;
}

void ScriptPlayer::SetVariablesText(const std::string& text)
{
    VariablesDecoding how;
    how.version = version;
    for (auto& pair : DecodeUrlVariables(text, how)) {
        if (!isScript3) {
            host->SetMovieVariable(this, pair.first, pair.second);
            continue;
        }
        auto same =
            std::find_if(parameters.begin(), parameters.end(), [&pair](const auto& p) { return p.first == pair.first; });
        if (same != parameters.end())
            same->second = std::move(pair.second);
        else
            parameters.push_back(std::move(pair));
    }
}

void ScriptPlayer::SetQueryStringVariables()
{
    if (!host || url.empty())
        return;
    const size_t hash = url.find('#');
    const size_t query = url.find('?');
    if (query == std::string::npos || (hash != std::string::npos && hash < query))
        return;
    const size_t end = hash == std::string::npos ? url.size() : hash;
    SetVariablesText(url.substr(query + 1, end - query - 1));
}

void ScriptPlayer::SetPageVariables()
{
    if (!host || !isRootMovie || (requestFlags & kRequestPreload) || host->pageVariablesUsed ||
        host->pageVariables.empty())
        return;
    host->pageVariablesUsed = true;
    TelemetryValue(".swf.kestrelvars", host->pageVariables);
    SetVariablesText(host->pageVariables);
}

void ScriptPlayer::ParseDataChunk(const uint8_t* bytes, int32_t length)
{
    if (error == kErrorNoMemory || !bytes || length <= 0)
        return;
    corvex::TelemetrySpan span(TelemetrySession(), ".swf.data");
    // Room for the chunk and a little more; a block that cannot grow ends the load.
    if (int64_t(tagsEnd) + length > int64_t(fileLength)) {
        constexpr int32_t kDataSlack = 0x800;
        const int64_t grown = int64_t(tagsEnd) + length + kDataSlack + 1;
        if (grown > INT32_MAX - kImageSlack) {
            error = kErrorNoMemory;
            return;
        }
        ScriptBuffer* b = reader.buffer && reader.buffer->ownsData ? reader.buffer : nullptr;
        std::unique_lock<std::mutex> hold;
        if (b)
            hold = std::unique_lock<std::mutex>(b->moving);
        auto* block = static_cast<uint8_t*>(std::realloc(b ? b->data : nullptr, size_t(grown) + kImageSlack));
        if (!block) {
            error = kErrorNoMemory;
            return;
        }
        std::memset(block + tagsEnd, 0, size_t(grown - tagsEnd) + kImageSlack);
        if (!b) {
            b = new ScriptBuffer;
            b->ownsData = true;
            ScriptBuffer::Release(reader.buffer);
            reader.buffer = b;
        }
        b->data = block;
        b->length = int32_t(grown);
        hold = {};
        fileLength = int32_t(grown);
        BookImage();
    }
    std::memcpy(reader.buffer->data + tagsEnd, bytes, size_t(length));
    tagsEnd += length;
}

std::string ScriptPlayer::GetLoadedBytes() const
{
    const ScriptBuffer* b = reader.buffer;
    if (!b || !b->data || tagsEnd <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(b->data), size_t(std::min(tagsEnd, b->length)));
}

std::string ScriptPlayer::GetLoadedText() const
{
    const ScriptBuffer* b = reader.buffer;
    if (!b || !b->data || tagsEnd <= 0)
        return std::string();
    const uint8_t* d = b->data;
    const size_t n = size_t(tagsEnd);
    // A byte-order mark tells the encoding.
    if (n >= 2 && ((d[0] == 0xFE && d[1] == 0xFF) || (d[0] == 0xFF && d[1] == 0xFE))) {
        const bool bigEndian = d[0] == 0xFE;
        std::vector<uint16_t> units;
        for (size_t i = 2; i + 1 < n; i += 2) {
            const uint16_t u = bigEndian ? uint16_t(d[i] << 8 | d[i + 1]) : uint16_t(d[i + 1] << 8 | d[i]);
            if (u == 0)
                break;
            units.push_back(u);
        }
        const int32_t count = int32_t(std::min<size_t>(units.size(), INT32_MAX / 4));
        std::string out(size_t(std::max(UTF16ToUTF8N(units.data(), count, nullptr, 0), 0)), '\0');
        out.resize(size_t(std::max(UTF16ToUTF8N(units.data(), count, out.data(), int32_t(out.size())), 0)));
        return out;
    }
    if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
        return std::string(reinterpret_cast<const char*>(d + 3), n - 3);
    return std::string(reinterpret_cast<const char*>(d), n);
}

template <class Visit> bool ScriptPlayer::WalkArrivedTags(int32_t& pos, Visit visit, bool halt)
{
    SParser p;
    p.AttachShared(reader.buffer, pos, -1);
    for (;;) {
        int code = p.GetTagHeader(tagsEnd);
        if (code == SParser::kTagIncomplete)
            return true;
        if (code == SParser::kTagCorrupt) {
            if (host && halt)
                host->Halt();
            return false;
        }
        walkBodyStart_ = p.pos;
        walkBodyEnd_ = p.tagEnd;
        pos = p.pos = p.tagEnd;
        if (!visit(code))
            return true;
    }
}

void ScriptPlayer::EndImageAt(int32_t end)
{
    fileLength = tagsEnd = std::max(end, int32_t(kHeaderSize));
}

void ScriptPlayer::SettleFrameCount()
{
    if (frameCountSettled_)
        return;
    frameCountSettled_ = true;
    // Frames of the last chunks were not scanned as they arrived. Damage ends the count and
    // leaves the header's word: the timeline halts there.
    const bool whole = WalkArrivedTags(frameScanPos, [this](int code) {
        if (code == stagShowFrame)
            ++framesArrived_;
        return code != stagEnd;
    }, false);
    if (whole && framesArrived_ > 0 && (frameCount == 0 || frameCount > framesArrived_))
        frameCount = framesArrived_;
}

void ScriptPlayer::ParseHeader()
{
    if (!reader.buffer || !HeaderComplete())
        return;
    // The movie header is read once all of it is there: its frame rectangle's bit width
    // gives its length (at least 13 bytes).
    int32_t headerEnd = kHeaderSize + (5 + 4 * (reader.buffer->data[kHeaderSize] >> 3) + 7) / 8 + 4;
    if (!headerParsed && tagsEnd > 20 && (tagsEnd >= headerEnd || ImageComplete())) {
        reader.pos = kHeaderSize;
        reader.GetRect(&frameRect);
        uint16_t rate = reader.GetWord();
        frameRate = rate / 256.0;
        frameInterval = rate ? 1000.0 / frameRate : 1.0;
        frameCount = reader.GetWord();
        tagsStart = frameScanPos = lastFrameEnd_ = reader.pos;
        currentFrame = -1;
        frameLabelOffset = -1;
        headerParsed = true;
        if (isRootMovie && host) {
            int32_t w = 0, h = 0;
            if (!error) {
                w = (frameRect.xmax - frameRect.xmin) / 20;
                h = (frameRect.ymax - frameRect.ymin) / 20;
            }
            host->OnRootMovieHeader(w, h, frameRate, frameInterval);
        }
    }
    ScanFirstFrameForDebugTags();
    if (!headerParsed)
        return;
    if (!ImageComplete()) {
        bool endTag = false;
        WalkArrivedTags(frameScanPos, [this, &endTag](int code) {
            if (code == stagShowFrame) {
                ++framesLoaded;
                ++framesArrived_;
                lastFrameEnd_ = frameScanPos;
                DispatchClipEvent(kClipData);
            }
            endTag = code == stagEnd;
            return !endTag;
        });
        // Writers that claim a longer file than they wrote are common: the End tag ends the
        // movie whatever the header said.
        if (endTag)
            EndImageAt(frameScanPos);
    }
    if (ImageComplete()) {
        framesLoaded = kAllFramesLoaded;
        SettleFrameCount();
    }
}

void ScriptPlayer::ScanFirstFrameForDebugTags()
{
    if (!debugScanPending)
        return;
    if (fileLength < 3 || !HasMoviePrefix(headerBytes, 3)) {
        debugScanPending = false;
        return;
    }
    // The movie's kind is known once its first tag has been looked at.
    if (!headerParsed || !firstTagChecked)
        return;
    if (debugScanPos_ < 0)
        debugScanPos_ = tagsStart;
    WalkArrivedTags(debugScanPos_, [this](int code) {
        if (code == stagShowFrame) {
            debugScanPending = false;
            return false;
        }
        const int32_t kind = isScript3 ? MovieHost::kDebugScript3 : MovieHost::kDebugAvm1;
        if ((code == stagDebugID || code == stagEnableDebugger2) && !debugInfoAsked_) {
            // The rest of the frame is still read for the other debugger tag.
            debugInfoAsked_ = true;
            // One debugging session per player: the first debuggable movie chooses its kind.
            if (host && !host->debugSessionKind)
                host->debugSessionKind = kind;
            if (host && host->debugSessionKind == kind)
                RequestDebugInfo();
        }
        ReadDebuggerTag(code, host && host->debugSessionKind == kind, walkBodyStart_, walkBodyEnd_);
        return true;
    });
}

void ScriptPlayer::DispatchDebuggerTag(int code, int32_t bodyStart, int32_t bodyEnd)
{
    // The scan read the tags of the first frame already; past its reach each tag counts
    // once, not again each time the timeline loops over it.
    if (debugScanPending || bodyStart < debugScanPos_)
        return;
    debugScanPos_ = bodyEnd;
    const int32_t kind = isScript3 ? MovieHost::kDebugScript3 : MovieHost::kDebugAvm1;
    if (code == stagEnableDebugger2 && host && host->debugSessionKind == MovieHost::kDebugUndecided)
        host->debugSessionKind = kind;
    ReadDebuggerTag(code, host && host->debugSessionKind == kind, bodyStart, bodyEnd);
}

void ScriptPlayer::ReadDebuggerTag(int code, bool ownKind, int32_t bodyStart, int32_t bodyEnd)
{
    const uint8_t* body = reader.buffer->data + bodyStart;
    const int32_t length = bodyEnd - bodyStart;
    if (code == stagDebugID) {
        // A shorter id is padded with zeros.
        debugId.fill(0);
        std::memcpy(debugId.data(), body, std::min<size_t>(size_t(std::max(length, 0)), debugId.size()));
        hasDebugId = true;
        // Streamed in after the debug information: its id is compared from now on.
        if (debugInfo) {
            debugInfo->movieId = debugId;
            debugInfo->hasMovieId = true;
            if (debugInfo->listener)
                debugInfo->listener->MovieDebugIdRead(this);
        }
    } else if (code == stagEnableDebugger2 && ownKind && host) {
        TelemetryValue(".swf.debug", "1");
        // The root movie's password counts, and, when the root movie runs ActionScript 3, the
        // password of any movie of its kind. A reserved word, then the password, which must end
        // inside the tag.
        const std::vector<ScriptPlayer*> layers = host->Layers();
        const bool rootScript3 = !layers.empty() && layers.front() && layers.front()->isScript3;
        if (length <= 2 || !(isRootMovie || rootScript3))
            return;
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(body + 2, 0, size_t(length - 2)));
        if (end)
            host->MovieEnablesDebugger(this, std::string(reinterpret_cast<const char*>(body + 2), size_t(end - body - 2)));
    }
}

void ScriptPlayer::RequestDebugInfo()
{
    if (isScript3 || !host || url.empty())
        return;
    if (!host->settingsPageUrl.empty() && url == host->settingsPageUrl)
        return;
    constexpr const char* kResource = "res://RESOURCE_ID_";
    if (strncasecmp(url.c_str(), kResource, std::strlen(kResource)) == 0)
        return;
    host->QueueDebugInfoRequest(this, DebugInfoUrl(url));
}

void ScriptPlayer::StartMovie()
{
    if (!host || error)
        return;
    if (flags & kWaitingForData) {
        flags &= uint16_t(~kWaitingForData);
        if (!IsPlaying())
            GotoFrameAndStop(pendingFrame);
    }
    if (!headerParsed)
        return;
    // A debugged movie waits for its debug information (the scan asks for it).
    ScanFirstFrameForDebugTags();
    if (!started && host->DebugInfoAwaited(this))
        return;
    // A started movie only waits for its Load event (a preload movie never gets one).
    if (started) {
        if (!(requestFlags & kRequestPreload))
            SendLoadEvent();
        return;
    }
    if (isRootMovie && IsNoSniffRefusal()) {
        host->SetHalted(true);
        return;
    }
    bool ready;
    if (corruptCompressed) {
        ready = false;
    } else if (!decoder_) {
        ready = SeekFrame(0, true) == kTagDone || ImageComplete();
    } else if (framesLoaded < 0) {
        ready = ImageComplete();
        if (ready)
            SeekFrame(0, true);
    } else {
        SeekFrame(0, true);
        ready = true;
    }
    if (ready && !host->IsHalted()) {
        started = true;
        host->OnMovieStart(this);
        if (!isRootMovie && !(requestFlags & kRequestPreload))
            SendLoadEvent();
    }
}

void ScriptPlayer::SendLoadEvent()
{
    if ((flags & kNoLoadEvent) || loadEventSent)
        return;
    // A movie whose frames are not counted yet waits for its last byte.
    if (framesLoaded < 0 && !ImageComplete())
        return;
    loadEventSent = true;
    DispatchClipEvent(kClipLoad);
}

void ScriptPlayer::HoldForPermission(int32_t kind, std::function<void()> finishEnd)
{
    holdKind_ = kind;
    heldBytes_.clear();
    holdEndSeen_ = false;
    holdFinishEnd_ = std::move(finishEnd);
}

void ScriptPlayer::ResumeAfterPermission(bool allowed)
{
    holdKind_ = kHoldNone;
    std::function<void()> finishEnd;
    finishEnd.swap(holdFinishEnd_);
    if (loadComplete)
        return;
    if (!allowed) {
        StreamComplete(false);
        return;
    }
    if (!heldBytes_.empty()) {
        std::vector<uint8_t> held;
        held.swap(heldBytes_);
        PushStreamData(held.data(), int32_t(held.size()));
    }
    // An end that came meanwhile completes the load now; else the stream goes on by itself.
    if (!holdEndSeen_)
        return;
    holdEndSeen_ = false;
    if (finishEnd) {
        finishEnd();
        return;
    }
    if (loadKind == kLoadUnknown)
        FinishStreamData();
    StreamComplete(true);
}

void ScriptPlayer::StreamComplete(bool success)
{
    // A successful end while the verdict is awaited is only noted: the verdict finishes it.
    if (success && holdKind_ != kHoldNone) {
        holdEndSeen_ = true;
        return;
    }
    decoder_.reset();
    if (corruptCompressed) {
        if (host)
            host->Halt();
        return;
    }
    if (!success)
        return;
    // Variables and data go to their target, which the loader tells itself.
    if (dataLoad) {
        loadComplete = true;
        return;
    }
    if (isLayer) {
        // A layer's own reader has only read definitions so far: it reads the rest now.
        if (host && !host->IsHalted()) {
            int result = kTagDone;
            while (currentFrame < frameCount && (result = DoTag()) == kTagDone) {
            }
            if (result == kTagWait && (flags & kWaitingForData))
                pendingFrame = frameCount;
        }
    } else {
        DispatchClipEvent(kClipData);
    }
    SendLoadEvent();
    loadComplete = true;
}
