// Shared libraries: a movie imports named symbols that another movie exports. The import tag
// finds or loads the source into a hidden level and holds the timeline back; once the source
// has loaded (and the domains allow it), its exports become aliases in the importer's
// dictionary and the importer's held actions run.
#include <algorithm>
#include <memory>

#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// The version from which import tags carry two reserved bytes after their URL, and from which
// the exporter's initialization actions run and the imported names are exported again.
constexpr int32_t kImportAssets2Version = 8;
constexpr int32_t kInitActionsVersion = 6;
// The last version that reads ImportAssets (ImportAssets2 took its place).
constexpr int32_t kLastImportAssetsVersion = 7;
// A scan of an exporter's tags stops here when its length is not known.
constexpr int32_t kUnknownLengthLimit = 0x20000000;

// The two movies of a permission check, held weakly while it is under way.
struct ImportCheck {
    ImportCheck(ScriptPlayer* importer, ScriptPlayer* source)
        : importer(importer->GetMovieHandle()), source(source->GetMovieHandle()) {
        this->importer->Retain();
        this->source->Retain();
    }
    ~ImportCheck() {
        importer->Release();
        source->Release();
    }
    ImportCheck(const ImportCheck&) = delete;
    ImportCheck& operator=(const ImportCheck&) = delete;
    ScriptPlayerHandle* importer;
    ScriptPlayerHandle* source;
};

}  // namespace

bool ScriptThread::ImportAssetsApplies() const {
    // The version of the movie that defined the root clip's parent stands in for a movie that
    // has none yet; with no such movie the tag is not read.
    if (movie->version) return movie->version <= kLastImportAssetsVersion;
    ScriptPlayer* parent = host ? host->ParentMovie(movie->rootObject) : nullptr;
    if (!movie->rootObject || !parent) return false;
    const int32_t version = parent->version < 6 ? 0 : parent->version;
    return version <= kLastImportAssetsVersion;
}

void ScriptThread::ImportAssets(bool second) {
    // Imports nested through loads of their sources go only so deep.
    struct Nesting {
        explicit Nesting(MovieHost* h) : host(h) { ++host->importNesting; }
        ~Nesting() { --host->importNesting; }
        MovieHost* host;
    } nesting(host);
    if (host->importNesting > MovieHost::kMaxImportNesting) return;
    const int32_t urlAt = reader.pos;
    const char* text = reader.GetStringP();
    if (!text || !*text) return;
    const std::string url = text;
    if (host->CheckGetURLTarget(url, movie->securityContext, MovieHost::kTargetImport) != MovieHost::kTargetAllowed)
        return;
    movie->importBodyOffset = urlAt;
    // A count that claims more entries than the tag holds must not read the tags after it.
    movie->importBodyEnd = std::min(reader.tagEnd, tagsEnd);
    if (ScriptPlayer* source = host->FindLayerByURL(url, movie)) {
        movie->pendingImportLevel = source->depth;
        if (source->loadComplete && !source->aborted && source->ResolvePendingImports())
            movie->CheckImportPermission(source);
    } else if (!second) {
        movie->pendingImportLevel = host->LoadImportSource(url, std::string(), movie, nullptr);
    } else if (reader.GetByte() != 0) {
        // An ActionScript 3 movie passes its domain on to its source.
        reader.GetByte();
        movie->pendingImportLevel = host->LoadImportSource(url, movie->url, movie, movie->isScript3 ? movie : nullptr);
    }
    if (movie->pendingImportLevel != -1) host->HoldActionsOf(this);
}

bool ScriptPlayer::ResolvePendingImports() {
    if (pendingImportLevel == -1) return true;
    if (importCheckPending || resolvingImports_ || !host) return false;
    ScriptPlayer* source = host->LayerAtLevel(pendingImportLevel);
    if (!source) return false;
    // A source that waits for imports of its own is bound once they are.
    resolvingImports_ = true;
    const bool ready =
        source->loadComplete && (source == this || (!source->aborted && source->ResolvePendingImports()));
    resolvingImports_ = false;
    if (!ready) return false;
    CheckImportPermission(source);
    // A layer's own reader reads on as far as its data goes.
    if (isLayer && !host->IsHalted()) {
        int result = kTagDone;
        while (currentFrame < frameCount && (result = DoTag()) == kTagDone) {
        }
        if (result == kTagWait && (flags & kWaitingForData)) pendingFrame = frameCount;
    }
    return pendingImportLevel == -1;
}

void ScriptPlayer::CheckImportPermission(ScriptPlayer* source) {
    const std::shared_ptr<SecurityContext> mine = securityContext;
    const std::shared_ptr<SecurityContext> theirs = source ? source->securityContext : nullptr;
    SecurityContextTable* table = host ? host->securityTable : nullptr;
    if (!mine || !theirs || !table) {
        BindImports(source, false);
        return;
    }
    // Movies of version 5 and earlier bind only across those versions.
    if (mine->swfVersion < 6) {
        BindImports(source, theirs->swfVersion < 6);
        return;
    }
    // The domains decide, now or once a policy file has been read.
    importCheckPending = true;
    auto check = std::make_shared<ImportCheck>(this, source);
    const bool exact = mine->UsesExactDomain() || theirs->UsesExactDomain();
    auto request = std::make_unique<UrlPermissionRequest>(
        table->player, mine,
        [check](UrlPermissionRequest&, bool allowed) {
            ImportAssetsPermissionDone(check->importer, check->source, allowed);
        },
        mine->GetURL().url, theirs->GetURL().url, mine->GetOriginURLString(), theirs->GetOriginURLString(),
        exact ? UrlPermissionRequest::kMatchExact : UrlPermissionRequest::kMatchSuperDomain, true, false);
    ResolveRequestURL(*table, std::move(request));
}

void ScriptPlayer::ImportAssetsPermissionDone(ScriptPlayerHandle* importerHandle, ScriptPlayerHandle* exporterHandle,
                                              bool allowed) {
    ScriptPlayer* importer = importerHandle ? importerHandle->target : nullptr;
    if (!importer) return;
    importer->importCheckPending = false;
    ScriptPlayer* exporter = exporterHandle ? exporterHandle->target : nullptr;
    importer->BindImports(exporter, exporter && allowed);
}

void ScriptPlayer::BindImports(ScriptPlayer* exporter, bool bind) {
    // Symbols do not cross between the script languages; the importer goes on waiting.
    if (exporter && exporter->isScript3 != isScript3) {
        if (host) host->ImportAcrossLanguagesRefused(this, exporter);
        return;
    }
    if (!isScript3 && host) {
        host->ReleaseHeldActions(this);
        if (bind && exporter && importBodyOffset >= 0 && reader.buffer) {
            const int32_t importerVersion = GetMovieVersion();
            SParser body;
            body.AttachShared(reader.buffer, importBodyOffset, importBodyEnd);
            body.SkipString();
            if (importerVersion >= kImportAssets2Version) body.SkipBytes(2);
            // The reader stops only at the end of the data: the tag's end is checked here.
            auto cut = [&body] {
                if (body.pos > body.tagEnd) body.eof = true;
                return body.eof;
            };
            const int count = body.GetWord();
            for (int i = 0; i < count && !cut(); ++i) {
                const uint16_t id = body.GetWord();
                const char* name = body.GetStringP();
                if (cut() || !name) break;
                // What the movie defines itself, or has bound already, stays.
                CharacterDef* entry = FindDictionaryEntry(id);
                if (entry && (entry->type != kCharExternal || FindCharacter(id))) continue;
                CharacterDef* exported = exporter->FindExportedCharacter(name);
                if (!exported || !exported->movie) continue;
                CharacterDef* alias = nullptr;
                if (!entry && (alias = CreateCharacter(id))) {
                    alias->type = kCharExternal;
                    alias->target = exported;
                    alias->bounds = SRECT();
                    alias->edgeBounds = SRECT();
                    exported->movie->AddImporter(this);
                }
                if (importerVersion < kInitActionsVersion) continue;
                // The exporter's initialization actions, once per exporting movie.
                ScriptPlayer* from = exported->movie;
                if (!ExporterQueued(from)) {
                    if (!QueueExporterInitActions(from)) {
                        host->Halt();
                        break;
                    }
                    ScriptPlayerHandle* handle = from->GetMovieHandle();
                    handle->Retain();
                    exporterMovies_.push_back(handle);
                }
                if (alias) Export(alias, name);
            }
            // A body cut short is corrupt data.
            if (cut()) host->Halt();
        }
    }
    pendingImportLevel = -1;
    importBodyOffset = -1;
}

bool ScriptPlayer::ExporterQueued(const ScriptPlayer* movie) const {
    for (const ScriptPlayerHandle* h : exporterMovies_)
        if (h->target == movie) return true;
    return false;
}

bool ScriptPlayer::QueueExporterInitActions(ScriptPlayer* exporter) {
    if (!exporter->reader.buffer) return true;
    const int32_t limit = exporter->fileLength < 0 ? kUnknownLengthLimit : exporter->fileLength;
    SParser tags;
    tags.AttachShared(exporter->reader.buffer, exporter->tagsStart, exporter->tagsEnd);
    for (;;) {
        const int code = tags.GetTagHeader(std::min(limit, exporter->tagsEnd));
        if (code == SParser::kTagCorrupt) return false;
        if (code == SParser::kTagIncomplete || code == stagEnd) return true;
        const int32_t end = tags.tagEnd;
        if (code == stagDoInitAction) {
            tags.GetWord();  // the sprite
            if (tags.eof) return true;
            host->QueueImportedInitActions(this, exporter, tags.pos, end - tags.pos, exporter->codeOffset + tags.pos);
        }
        tags.pos = end;
    }
}

bool ScriptPlayer::AdmitsScript3() const {
    // Movies loaded into levels (other than the player's settings interface) run
    // ActionScript 1 and 2.
    if (host) {
        for (const ScriptPlayer* layer : host->Layers()) {
            if (layer->isRootMovie) continue;
            if (layer->depth < kSettingsFirstLevel || layer->depth > kSettingsLastLevel) return false;
        }
    }
    if (isRootMovie) return true;
    if (script3Loader) return host && host->HasScriptDomain(const_cast<ScriptPlayer*>(this));
    if (depth != 0) return false;
    return (requestFlags & kRequestPreload) || (host && host->HasLoaderInfo(const_cast<ScriptPlayer*>(this)));
}
