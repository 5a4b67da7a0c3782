#pragma once
// One loaded movie: its main timeline, the consumer of the load's bytes (sniffing, inflating
// "CWS" and "ZWS" bodies on the fly, reading the header, counting arrived frames) and the
// owner of its character dictionary.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieDebugInfo.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptThread.h"

class LoaderRecord;
struct PlayerMemoryEntry;
class MovieDecoder;
class ScriptLoaderLink;
namespace codecs { struct MP3FrameHeader; }
namespace corvex {
class Telemetry;
}
class ScriptPlayer;

// The counted weak handle of a movie: objects that may outlive the movie hold it instead.
using ScriptPlayerHandle = CountedHandle<ScriptPlayer>;

class ScriptPlayer : public ScriptThread {
public:
    // Load kinds.
    enum LoadKind : int32_t {
        kLoadUnknown = 0,
        kLoadMovie = 1,
        kLoadJpeg = 2,
        kLoadMp3 = 4,          // decoded when the load ends
        kLoadMp3Streamed = 8,  // decoded while it streams
        kLoadPng = 0x10,
        kLoadGif = 0x20,
        kLoadJpegXr = 0x40,
        kLoadAtf = 0x100,
    };
    // Signatures the bitmap decoders share with the sniffing.
    static bool IsJpegXrSignature(const uint8_t* bytes, int32_t length);
    static bool IsAtfSignature(const uint8_t* bytes, int32_t length);
    // Load failures kept as the timeline's error.
    enum LoadError : int16_t {
        kErrorBadHeader = -1,
        kErrorNoMemory = -2,
        kErrorDecompress = -4,
        kErrorRefused = -5,
    };
    // Version a movie reports when it knows none.
    static constexpr int32_t kUnknownVersion = 43;
    // framesLoaded once the whole file is there.
    static constexpr int32_t kAllFramesLoaded = 16000;
    // FileAttributes flags.
    static constexpr uint32_t kAttrUseNetwork = 0x1;
    static constexpr uint32_t kAttrActionScript3 = 0x8;
    // Set once the first tag was looked at; in the movie's own flags the bit asks for the GPU.
    static constexpr uint32_t kAttrChecked = 0x20;
    static constexpr uint32_t kAttrUseGpu = 0x20;
    static constexpr uint32_t kAttrUseDirectBlit = 0x40;
    // The presentation modes the root movie's attributes ask the player for.
    static constexpr int32_t kRenderModeGpu = 2;
    static constexpr int32_t kRenderModeDirect = 3;
    static constexpr uint32_t kAttrPlatformWait = 0xC000;
    // The content type that vouches for a compressed movie that looks like text.
    static constexpr const char* kMovieContentType = "application/x-brimsurge-kestrel";
    static constexpr int32_t kTextCheckBytes = 4096;
    // Kind flags of the request that started the load: a sound load whose stream is read into
    // the movie's buffer.
    static constexpr uint32_t kRequestPreload = 0x8;
    static constexpr uint32_t kRequestStreamSound = 0x800;
    static constexpr uint32_t kRequestSound = 0x1000;
    bool IsSoundLoad() const { return requestFlags & (kRequestStreamSound | kRequestSound); }
    // The player message for a chunk of a load whose kind is still unknown.
    static constexpr int32_t kMessageGroupLoad = 3;
    static constexpr int32_t kMessageUnknownContent = 37;
    static constexpr int32_t kMessageAttachmentRefused = 100;
    // Smallest scratch array, in slots.
    static constexpr int32_t kMinScratchSlots = 64;

    explicit ScriptPlayer(MovieHost* host);
    ~ScriptPlayer() override;
    // Once: clears the movie (its root clip leaves the display list), frees the dictionary,
    // lets the handle go and, unless the destructor asks, closes the timeline.
    void Destroy(bool fromDestructor);
    // The movie's handle, made on first use with the movie's own count.
    ScriptPlayerHandle* GetMovieHandle();
    // Load kinds of images rewritten into movies.
    static bool IsImageLoad(int32_t kind);
    // The category the player's memory statistics count a movie's image under, by load kind.
    static constexpr int32_t kMemoryLoadedImage = 0x11;
    static constexpr int32_t kMemoryLoadedSound = 0x12;
    static constexpr int32_t kMemoryMovie = 0xF;
    static int32_t MemoryCategory(int32_t kind);

    // Converter types of the loaded content that is rewritten into a movie.
    enum ConverterType : int32_t {
        kConvertMp3 = 0,
        kConvertJpeg = 1,
        kConvertPng = 2,
        kConvertGif = 3,
        kConvertJpegXr = 4,
        kConvertAtf = 5,
    };
    // The converter of a load kind; -1 for a kind that is not converted.
    static int32_t ConverterFor(int32_t kind);

    // The stream-consumer operations.
    void PushStreamData(const uint8_t* bytes, int32_t length);
    void FinishStreamData();
    // A load of variables or data: its bytes are kept as they arrive, not read as a movie.
    bool dataLoad = false;
    // The bytes of a data load as UTF-8 text: UTF-16 after its byte-order mark converted, a
    // UTF-8 mark skipped, anything else taken as UTF-8.
    std::string GetLoadedText() const;
    // The bytes of a data load as they came, marks and all: what movies below version 6 read
    // as text of the system code page.
    std::string GetLoadedBytes() const;
    // The bytes of a sound load so far, from the file's start, until the load ends and they
    // become its sound.
    const std::vector<uint8_t>& SoundLoadBytes() const { return sniff_; }
    // The ID3 version 2 tag that led a loaded MP3 file (its sound starts after it); empty
    // when there was none.
    const std::vector<uint8_t>& LoadedMp3Tag() const { return loadedMp3Tag_; }
    // The stream opened: a failure from now on is a failed transfer, not a missing file.
    void OnStreamOpened() { streamOpened = true; }
    // An image or a whole MP3 file becomes a movie fed to ParseMovieData; content whose
    // header cannot be read makes none.
    void ConvertLoadedContent(const uint8_t* bytes, int32_t length, int32_t converter);
    void SetBytesTotal(int32_t total) { bytesTotal = total; }
    void ParseMovieData(const uint8_t* bytes, int32_t length);
    void StreamComplete(bool success);

    // ---- the wait for a permission verdict on the load's URL
    // Hold kinds: kHoldEnd keeps back the end of the stream; kHoldData keeps back its bytes too.
    static constexpr int32_t kHoldNone = 0;
    static constexpr int32_t kHoldEnd = 1;
    static constexpr int32_t kHoldData = 4;
    // Starts a wait: nothing held yet, no end seen. With `finishEnd`, the holder finishes an end
    // seen meanwhile itself (the stream replays its close with its events); without one the
    // movie finishes its load alone.
    void HoldForPermission(int32_t kind, std::function<void()> finishEnd = {});
    // The verdict: the wait ends. Refused, the load completes as failed; allowed, the held bytes
    // are used as one chunk and an end seen meanwhile completes the load. A verdict after the
    // load had completed changes nothing.
    void ResumeAfterPermission(bool allowed);
    int32_t HoldKind() const { return holdKind_; }
    // The stream ended while the wait was on.
    bool EndSeenWhileHeld() const { return holdEndSeen_; }
    void NoteEndWhileHeld() { holdEndSeen_ = true; }
    int32_t HeldByteCount() const { return int32_t(heldBytes_.size()); }
    void StartMovie();
    // The Load clip event, once, when the frame count is known (or the file whole) and the
    // timeline does not suppress it.
    void SendLoadEvent();

    void ClearMovie();
    // The movie's debug tables go with its content: a watching debugger is told (it reports
    // the movie's scripts and breakpoints removed), and the next movie in this one's place
    // asks for debug information of its own.
    void ClearDebugInfo();
    void ParseHeader();
    // Brings the digest up to the covered prefix: the whole image once it has arrived, else the
    // largest power-of-two multiple of 16 KB below what has arrived.
    void HashLoadedBytes();
    // Until the first frame has arrived: a DebugID or EnableDebugger2 tag in it asks for the
    // movie's debug information, when the player's debugging session is of the movie's kind.
    void ScanFirstFrameForDebugTags();
    // A DebugID or EnableDebugger2 tag the timeline's dispatcher reads: one past the first-frame
    // scan takes effect here, and the first EnableDebugger2 of an undecided player decides its
    // debugging kind.
    void DispatchDebuggerTag(int code, int32_t bodyStart, int32_t bodyEnd);
    // AVM1 movies with a URL, other than the settings page and built-in resources.
    void RequestDebugInfo();
    // The URL-encoded pairs of the URL's query become variables of an AVM1 movie's root, or
    // the parameters of an ActionScript 3 movie.
    void SetQueryStringVariables();
    // The root movie takes the player's page variables (MovieHost::pageVariables) once, as it
    // takes its URL's query.
    void SetPageVariables();
    // The player's telemetry session (null when none runs) and a value sent to it.
    corvex::Telemetry* TelemetrySession() const;
    void TelemetryValue(const char* name, const std::string& text) const;
    // The name-value pairs an ActionScript 3 movie is given (its LoaderInfo's parameters), in
    // the order first set; a name set again keeps its place and takes the new value.
    std::vector<std::pair<std::string, std::string>> parameters;
    // URL-encoded pairs set as SetQueryStringVariables sets them.
    void SetVariablesText(const std::string& text);

    CharacterDef* FindCharacter(uint32_t id) const;
    CharacterDef* CreateCharacter(uint32_t id);
    // Unlinks every record with the id onto the orphan chain.
    void OrphanCharacter(uint16_t id);
    // Generated characters (image sprites) that no dictionary holds; freed with the movie.
    CharacterDef* CreateGenerated(uint16_t id, int32_t kind, uint16_t code);
    // The character exported under that name (byte-exact), then the same search in each movie
    // this one imported from, then in the movies after it in the lookup chain; null when none
    // has it.
    CharacterDef* FindExportedCharacter(const char* name) const;
    // The dictionary's entry of the id as it is (an import alias is not followed), or null.
    CharacterDef* FindDictionaryEntry(uint32_t id) const;

    // ---- imported symbols (ImportAssets, ImportAssets2)
    // The level of the layer movie whose exports the movie waits for; -1 when none.
    int32_t pendingImportLevel = -1;
    // The permission check of a loaded source is under way: the movie waits for it.
    bool importCheckPending = false;
    // The import tag's body: from its URL string to the tag's end; -1 when there is none.
    int32_t importBodyOffset = -1;
    int32_t importBodyEnd = 0;
    // True when the movie waits for no import. A source that has loaded is bound (or its
    // permission check started), and a layer movie's own reader then reads on.
    bool ResolvePendingImports();
    // Binds the source's symbols at once, or after the domain permission check.
    void CheckImportPermission(ScriptPlayer* source);
    // Gives back the held actions and ends the waiting; with `bind` the import tag's names
    // become aliases of what `exporter` exports, and its initialization actions run for this
    // movie. Nothing happens between movies of the two script languages.
    void BindImports(ScriptPlayer* exporter, bool bind);
    // The verdict of an import's permission check: nothing for an importer that went, a refusal
    // for an exporter that went, else the binding as the verdict says.
    static void ImportAssetsPermissionDone(ScriptPlayerHandle* importer, ScriptPlayerHandle* exporter, bool allowed);
    // The levels the player's own settings interface uses.
    static constexpr int32_t kSettingsFirstLevel = 0x7EFFFFFD;
    static constexpr int32_t kSettingsLastLevel = 0x7EFFFFFF;
    // Whether the movie's ActionScript 3 blocks may run: no layer but the settings interface's
    // is loaded, and it is the root movie, a script loader's movie with a script domain, or a
    // level-0 movie that is a preload movie or has a LoaderInfo.
    bool AdmitsScript3() const;
    // Whether the movie's code runs as ActionScript 3: its sandbox says so (the movie's own flag
    // for a movie without one).
    bool RunsScript3Code() const { return securityContext ? securityContext->isActionScript3 : isScript3; }

    // Style bits of a font lookup: 0 regular, 1 bold, 2 italic, 3 bold italic, and the
    // small-text or Japanese marker.
    static constexpr int kFontBold = 0x1;
    static constexpr int kFontItalic = 0x2;
    static constexpr int kFontSmallOrJapanese = 0x40;
    // The font of that name and style from DefineFont2, DefineFont3 and the font-info tags (or,
    // with `compactFonts`, from DefineFont4); with `allowFallback`, movies of version 9 and
    // later also take the other styles of the name. From version 9 the movies it imported
    // symbols from are asked next, then the movie's host for a font class registered under the
    // name. Null when none has it.
    CharacterDef* FindFont(const char* name, int style, bool compactFonts, bool allowFallback);
    // Enters the font under the key unless the key is taken; false when taken.
    bool RegisterFont(const std::string& key, CharacterDef* font, bool compact);
    // The font table (style character and name to the font), classic or compact.
    const std::map<std::string, CharacterDef*>& FontTable(bool compact) const
    {
        return compact ? compactFonts_ : classicFonts_;
    }
    // Advanced anti-aliasing settings of the movie's text, filled by the text-rendering API.
    // (The text code keeps its tables in a kind of its own and sets it here.)
    struct CSMTable {
        virtual ~CSMTable() = default;
    };
    CSMTable* GetCSMTable();
    CSMTable* FindCSMTable() const { return csmTable_.get(); }
    void SetCSMTable(std::unique_ptr<CSMTable> table) { csmTable_ = std::move(table); }
    // The anti-aliasing type the text-rendering API forces on every text of the movie: 999 none,
    // 1 advanced, any other value normal; and the quality level scripts see (3, 4 or 7).
    static constexpr int32_t kNoTextAntiAliasOverride = 999;
    int32_t textAntiAliasType = kNoTextAntiAliasOverride;
    int32_t maxLevel = 4;
    // The version the font tags follow: the movie's, or while it has none that of the movie
    // that defined the parent of its root clip (0 when that is unknown too); `hasParent` tells
    // whether such a movie exists.
    int32_t FontVersion(bool* hasParent = nullptr) const;
    // Enters the character under the name; a character that had the name loses it.
    void Export(CharacterDef* ch, const std::string& name);
    // A private copy of a character, kept with the generated ones.
    CharacterDef* CopyGenerated(const CharacterDef& from);
    // The header's version; without one, that of the movie that defined the parent of the root
    // clip (below 6 read as 0); else kUnknownVersion.
    int32_t GetMovieVersion() const;
    // Version 8 or later, asked of the movie or else of the movies of its root clip's parents.
    bool IsVersion8OrParent() const;
    // A zeroed array of at least max(count, 64) eight-byte slots, kept by the movie.
    uint64_t* EnsureScratch(int32_t count);
    bool GetStageSize(int32_t* width, int32_t* height) const;
    // The bytes of the content that arrived and that there are, as load progress reports them:
    // for an image what was received of the announced total, for a movie the tags read of
    // the header's file length; 0 for what is not known yet.
    void GetLoadProgress(int32_t* loaded, int32_t* total) const;
    bool HeaderComplete() const { return fileLength >= 8; }
    bool ImageComplete() const { return fileLength >= 8 && tagsEnd >= fileLength; }
    // Set when the stream ended before the movie's End tag and before the length its header
    // claims: the movie is then the whole frames that arrived.
    bool endedEarly = false;
    // The ShowFrame tags of the main timeline read so far (the frames a cut movie keeps).
    int32_t FramesArrived() const { return framesArrived_; }
    // A movie whose stream ended before its first frame was whole has nothing to play.
    bool CutBeforeFirstFrame() const { return endedEarly && framesArrived_ == 0; }
    ScriptBuffer* Buffer() const { return reader.buffer; }
    // All dictionary records, for reports and tests, in id order.
    std::vector<const CharacterDef*> Characters() const;

    // Header lines of the response that carried the movie, when a transport gave them.
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    // Replaces the movie's copy of the response headers (each response brings its own).
    void SetResponseHeaders(const std::vector<std::pair<std::string, std::string>>& headers)
    {
        responseHeaders = headers;
    }
    // The value of the first header of that name (ASCII case-insensitive), or null.
    const char* ResponseHeader(const char* name) const;
    // A movie served as an attachment is not played.
    bool CheckContentDisposition() const;
    // The root movie is refused when its server forbids sniffing and does not call it a movie.
    bool IsNoSniffRefusal() const;
    // The debug-information file of a movie URL: ".swf" becomes ".swd", else ".swd" is added
    // to the path; the query is kept.
    static std::string DebugInfoUrl(const std::string& url);

    int32_t loadKind = kLoadUnknown;
    // Set when an ActionScript 3 loader drives the load: converted images take its form.
    bool script3Loader = false;
    double loaderDeblocking = 0;
    bool streamOpened = false;
    // The load that feeds the movie: its stream id, the URL first asked for, and the clip
    // loader's record that its completion handed over (owned; released with the movie).
    int64_t streamId = 0;
    std::string requestedUrl;
    // For a script loader's movie, the URL its code asked for: the intake's refusals name it,
    // so that they do not tell where a redirect led. Empty: `url` is named.
    std::string loaderUrl;
    const std::string& RefusalUrl() const { return script3Loader && !loaderUrl.empty() ? loaderUrl : url; }
    LoaderRecord* loaderRecord = nullptr;
    // The script loader whose load this is, while it feeds the bytes (not owned); the intake's
    // refusals of the content go to it, and the first one ends the link.
    ScriptLoaderLink* scriptLoaderLink = nullptr;
    bool initFired = false;
    // The node the movie's root clip is placed under: for a movie loaded into a clip, the
    // parent of the clip it takes the place of (or, for an image inline in a text field and
    // for a script loader, the clip it shows inside); null for a level.
    SObject* loadParent = nullptr;
    // The place of the clip the movie replaced (at the movie's depth under `loadParent`): its
    // root clip takes the clip's name, matrix and colour.
    bool takesClipPlace = false;
    NodeState clipPlace;
    uint32_t requestFlags = 0;
    std::string url;
    // The movie's sandbox identity, made by its host's security table once the header and the
    // file attributes are known; null before then and for hosts without a table.
    std::shared_ptr<SecurityContext> securityContext;
    // The movie came down the media engine's road: its sandbox gets the engine's mark, so that
    // the loads its code makes go down that road too.
    bool mediaEngineLoad = false;
    // A redirect led its load to another URL than the one asked for: code that may not read the
    // movie is not told where it came from.
    bool redirectedElsewhere = false;
    // Asks the table for the context once the file attributes are read and the movie has none
    // yet; false when the table refuses the movie (a local file known in the other local
    // sandbox, or in the other script language).
    bool AssignSecurityContext();
    ScriptPlayer* nextLayer = nullptr; // the player's list of layers starts at the root movie
    bool newTextRules = false;         // version 7 or later
    bool debugScanPending = true;      // the first frame is still to be scanned for debugger tags
    // The movie's debug tables, made when a debugger registers the movie.
    std::unique_ptr<MovieDebugInfo> debugInfo;
    // The id of the movie's DebugID tag, which its debug information must carry too.
    MovieDebugInfo::DebugId debugId{};
    bool hasDebugId = false;
    bool destroyed = false;
    int32_t fileLength = -1;
    int32_t headerBytesRead = 0;
    uint8_t headerBytes[8] = {};
    bool headerParsed = false;
    uint32_t fileAttributes = 0;
    bool firstTagChecked = false;
    int32_t framesLoaded = -1;
    int32_t frameScanPos = 0;
    SRECT frameRect{0, 1440, 0, 1440};
    double frameRate = 0;
    double frameInterval = 1;
    bool isLayer = false;
    // Set by the platform's file-attributes hook: the movie's tags wait until it is reset.
    bool fileAttributeWait = false;
    bool isRootMovie = true;
    bool aborted = false;
    int32_t bytesTotal = 0;
    int32_t bytesReceived = 0;
    int32_t version = 0;
    bool isScript3 = false;
    bool loadComplete = false;
    bool started = false;
    bool loadEventSent = false;
    bool corruptCompressed = false;
    // The bodies of the JPEGTables tags (offset and length in the buffer), in file order:
    // the first whose tables read is the movie's shared tables, so a damaged one leaves room
    // for a later tag. A few are kept; more are no movie's.
    struct ByteRange {
        int32_t offset = 0;
        int32_t length = 0;
    };
    static constexpr size_t kMaxJpegTableTags = 8;
    std::vector<ByteRange> jpegTableTags;
    uint32_t backgroundColor = 0;
    // A digest of the movie's first bytes that the connection layer asks for; it covers
    // `digestLength` bytes of the image, 0 until any are covered.
    bool digestRequested = false;
    int32_t digestLength = 0;
    uint8_t digest[32] = {};
    // Text check of compressed movies.
    bool looksLikeText = false;
    bool headerBytesChecked = false;
    int32_t textBytesChecked = 0;
    int32_t utf8Pending = 0;

    // The audio of an MP3 file, as a loaded sound plays it: its offset (the first frame that
    // a second one follows) and its length in 44.1 kHz samples (of the consecutive frames from
    // there). False when the bytes hold no such frames.
    static bool ScanMp3File(const uint8_t* bytes, int64_t length, int64_t* start, uint32_t* samples44);
    // The format byte of such a sound: MP3, 44.1 kHz, 16-bit, stereo.
    static constexpr uint8_t kMp3FileSoundFormat = 0x2F;

private:
    // FindExportedCharacter over the movies not yet in `searched`.
    CharacterDef* FindExportedFrom(const char* name, std::vector<const ScriptPlayer*>& searched) const;
    void ReadFileHeader();
    void ConvertLoadedMp3(const uint8_t* bytes, int32_t length);
    // One chunk of a data load, appended to the buffer, which grows as needed.
    void ParseDataChunk(const uint8_t* bytes, int32_t length);
    // The version byte of a converted movie.
    uint8_t ConvertedVersion() const;
    bool RefuseAttachment(const uint8_t* first);
    // A script loader that forbids importing code refuses a movie.
    bool RefuseCodeImport();
    // Hands the refusal to the script loader, which the movie then forgets; the load ends.
    void RefuseToScriptLoader(int32_t id, const std::string& first, const std::string& second);
    // Under a script loader a local movie may not load one of the other local sandbox (or one
    // the table refused a context); true when the link was told.
    bool RefuseOtherLocalSandbox(bool assigned);
    bool AppendBody(const uint8_t* bytes, int32_t length);
    // Makes room for at least `need` more bytes after tagsEnd (up to the file length).
    bool ReserveImage(int64_t need);
    void CheckText(const uint8_t* bytes, int32_t n);
    void CheckFirstTag();
    // Sets loadKind from what the sniff buffer holds, when it tells.
    void ClassifySniffed();
    // Two MPEG audio frames in a row (or one that ends with the bytes) in the sniff buffer.
    bool FindMp3Frames();
    // Whether an MPEG audio frame starts at `p` of the n bytes and is followed by another or
    // ends with them: 1 yes, 0 no, -1 not known until more bytes arrive.
    static int Mp3FrameAt(const uint8_t* bytes, int64_t n, int64_t p, codecs::MP3FrameHeader* first);
    void FreeDictionary();
    // Tells the host's collector how large the image block the movie owns is now.
    void BookImage();
    int64_t imageBooked_ = 0;
    // The image as the player's memory statistics count it.
    std::unique_ptr<PlayerMemoryEntry> imageEntry_;
    int64_t imageEntryBytes_ = 0;
    // Walks the complete tags that have arrived from `pos`, moving it past each, and calls
    // `visit` with each code until it answers false; corrupt data halts the player.
    // With `halt` clear, corrupt data only ends the walk, and the result tells: false when it
    // met corrupt data.
    template <class Visit> bool WalkArrivedTags(int32_t& pos, Visit visit, bool halt = true);
    // The header's file length is only a claim: the image ends where the movie does.
    void EndImageAt(int32_t end);
    // Once the image is complete: the frames after the scan are counted and a header count
    // of 0, or one larger than the frames there are, becomes their number.
    void SettleFrameCount();
    int32_t framesArrived_ = 0;
    int32_t lastFrameEnd_ = 0; // just after the last ShowFrame read
    bool frameCountSettled_ = false;
    // The body of the tag WalkArrivedTags visits.
    int32_t walkBodyStart_ = 0;
    int32_t walkBodyEnd_ = 0;
    // A debugger tag (its body between the two positions): DebugID's id, the enable-debugger
    // tag's password (for a movie of the kind that holds the player's debugging session).
    void ReadDebuggerTag(int code, bool ownKind, int32_t bodyStart, int32_t bodyEnd);
    bool debugInfoAsked_ = false;

    static constexpr int kChains = 128;
    CharacterDef* dictionary_[kChains + 1] = {}; // the last chain holds orphans
    std::vector<std::unique_ptr<CharacterDef>> generated_;
    std::map<std::string, CharacterDef*> exports_;
    // The movies whose initialization actions ran for this one's imports.
    std::vector<ScriptPlayerHandle*> exporterMovies_;
    // The movies that bound symbols of this one: when its dictionary goes, their aliases lead
    // nowhere and the nodes that show its characters go with it.
    std::vector<ScriptPlayerHandle*> importers_;
    void AddImporter(ScriptPlayer* importer);
    void ForgetImportsFrom(const ScriptPlayer* exporter);
    bool ExporterQueued(const ScriptPlayer* movie) const;
    // The exporter's DoInitAction blocks, queued for this movie; false when its tags are corrupt.
    bool QueueExporterInitActions(ScriptPlayer* exporter);
    // Set while ResolvePendingImports runs: a movie that imports from a movie importing from it
    // waits instead of asking round the circle.
    bool resolvingImports_ = false;
    // Set while FindFont asks the movies this one imported from.
    bool searchingImportedFonts_ = false;
    // Style character and name to the first font entered under it.
    std::map<std::string, CharacterDef*> classicFonts_;
    std::map<std::string, CharacterDef*> compactFonts_;
    std::unique_ptr<CSMTable> csmTable_;
    std::unique_ptr<MovieDecoder> decoder_;
    std::vector<uint8_t> sniff_;
    std::vector<uint8_t> loadedMp3Tag_;
    int32_t holdKind_ = kHoldNone;
    std::vector<uint8_t> heldBytes_;
    bool holdEndSeen_ = false;
    std::function<void()> holdFinishEnd_;
    int32_t mp3ScanPos_ = 0;
    // Where the debug-tag scan goes on (-1: at the first tag); once it is over, how far the
    // timeline's debugger tags have been read.
    int32_t debugScanPos_ = -1;
    ScriptPlayerHandle* movieHandle_ = nullptr;
    std::vector<uint64_t> scratch_;
};
