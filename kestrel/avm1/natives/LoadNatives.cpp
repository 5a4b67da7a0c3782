// What scripts load through the player's URL streams: the data of XML and LoadVars objects
// (load, send, sendAndLoad) and movies through a MovieClipLoader. Every request goes through
// the streams, which apply the player's rules on local files and redirects.
#include "kestrel/avm1/natives/LoadNatives.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/KestrelString.h"
#include "host/PlatformText.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/RequestHeaders.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

using namespace natives;

// The player's message for a refused "asfunction:" load.
constexpr int32_t kMsgScriptUrlRefused = 90;
constexpr uint16_t kLibraryMember = kDontEnum | kDontDelete | kVersion6;

ScriptLoads* Loads(Interpreter& in) { return in.Clips() ? in.Clips()->Loads() : nullptr; }

// An "asfunction:" URL runs script, never loads: refused with the player's console warning
// (shown as its other warnings are), not a line of the movie's own trace output.
bool RefusedScriptUrl(Interpreter& in, const std::string& url) {
    size_t i = 0;
    while (i < url.size() && std::isspace(static_cast<unsigned char>(url[i]))) ++i;
    if (strncasecmp(url.c_str() + i, "asfunction:", 11) != 0) return false;
    if (in.consoleMessage) in.consoleMessage(kMsgScriptUrlRefused, url, {});
    return true;
}

std::vector<std::pair<std::string, std::string>> CustomHeaders(Interpreter& in, ScriptObject* o) {
    std::vector<std::pair<std::string, std::string>> out;
    ScriptObject* list = in.GetMemberUtf8(o, "_customHeaders").AsObject();
    if (!list) return out;
    const int32_t n = std::min(in.ToInt32(in.GetMemberUtf8(list, "length")), 0x10000);
    for (int32_t i = 0; i + 1 < n; i += 2) {
        ScriptAtom name = in.GetMemberUtf8(list, std::to_string(i).c_str());
        ScriptAtom value = in.GetMemberUtf8(list, std::to_string(i + 1).c_str());
        if (name.IsString() && value.IsString())
            out.emplace_back(name.AsString()->ToUTF8(), value.AsString()->ToUTF8());
    }
    return out;
}

// load (0), send (1) and sendAndLoad (2).
ScriptAtom LoadOrSend(NativeCall& c, int kind) {
    Interpreter& in = c.interp;
    // The URL, send's window and method and sendAndLoad's method are texts before anything is
    // checked; sendAndLoad's target stays the object it is.
    ArgumentToText(c, 0);
    if (kind == 1) ArgumentToText(c, 1);
    if (kind != 0) ArgumentToText(c, 2);
    const size_t needed = kind == 2 ? 2 : 1;
    ScriptObject* self = c.thisValue.AsObject();
    if (c.args.size() < needed || (kind == 2 && !c.Arg(1).IsObject())) return ScriptAtom::Boolean(false);
    ScriptLoadRequest request;
    request.url = in.ToUtf8(c.Arg(0));
    if (RefusedScriptUrl(in, request.url)) return ScriptAtom::Boolean(false);
    ScriptObject* target = kind == 0 ? self : kind == 2 ? c.Arg(1).AsObject() : nullptr;
    if (kind != 1 && !target) return ScriptAtom::Boolean(false);
    bool post = kind != 0;
    if (kind != 0 && c.args.size() >= 3 && strcasecmp(in.ToUtf8(c.Arg(2)).c_str(), "GET") == 0) post = false;
    // A send to a named window shows the answer there: a page of the browser.
    const bool toWindow = kind == 1 && c.args.size() >= 2 && !c.Arg(1).IsNullish();
    const std::string window = toWindow ? in.ToUtf8(c.Arg(1)) : std::string();
    if (kind != 0) {
        // The data: the receiver's string form (a LoadVars' variables, an XML's markup), in the
        // system code page when a movie of version 6 or later asks for it.
        std::string data = in.ToUtf8(c.thisValue);
        if (in.Version() >= 6 && in.useCodepage && !data.empty()) {
            char* converted = PlatformConvertToSystemEncoding(data.c_str(), true);
            data = converted ? converted : "";
            StrFree(converted);
        }
        if (post) {
            if (!self) return ScriptAtom::Boolean(false);
            ScriptAtom type = in.GetMemberUtf8(self, "contentType");
            request.flags |= loadflags::kPost;
            request.body.assign(data.begin(), data.end());
            request.headerText = BuildRequestHeaderText(type.IsString() ? type.AsString()->ToUTF8() : std::string(),
                                                        CustomHeaders(in, self));
        } else {
            request.flags |= loadflags::kGet;
            // A URL with a query of its own gets the data after an "&": a second "?" would
            // make the data part of the last value, and a fragment stays last.
            request.url = loadurl::AppendQuery(request.url, data, false);
        }
    }
    if (toWindow) {
        ClipHost* clips = in.Clips();
        ScriptThread* from = in.RunningTimeline() ? in.RunningTimeline() : clips ? clips->Root() : nullptr;
        if (!clips || !from) return ScriptAtom::Boolean(false);
        const std::string data(request.body.begin(), request.body.end());
        clips->OpenPage(from, request.url, window, data);
        return ScriptAtom::Boolean(true);
    }
    ScriptLoads* loads = Loads(in);
    if (!loads) return ScriptAtom::Boolean(false);
    if (target) {
        in.SetMemberByName(target, "loaded", ScriptAtom::Boolean(false), kDontEnum | kDontDelete);
        in.SetMemberByName(target, "_bytesLoaded", ScriptAtom::Int(0), kDontEnum | kDontDelete);
        in.SetMemberByName(target, "_bytesTotal", ScriptAtom(), kDontEnum | kDontDelete);
        loads->LoadData(in.RunningTimeline(), target, std::move(request), in.Version());
        return ScriptAtom::Boolean(true);
    }
    request.flags |= loadflags::kTargetPath;
    loads->Send(in.RunningTimeline(), std::move(request));
    return ScriptAtom::Boolean(true);
}

// The headers' list on `self` takes the pair; each pair of an array of them is handed to the
// addRequestHeader that owns the list (the object's own, the global one for the global list),
// so that an array of arrays is walked too, as deep as calls may go.
// The global object's list is made as a plain member, a loading object's as the library's.
void AddRequestHeader(Interpreter& in, ScriptObject* self, const ScriptAtom& key, const ScriptAtom& value,
                      uint16_t listFlags = kLibraryMember) {
    if (std::string(in.TypeOf(in.GetMemberUtf8(self, "_customHeaders"))) == "undefined")
        self->SetMemberByName("_customHeaders", ScriptAtom::Object(in.NewArray()), listFlags);
    if (key.IsString() && value.IsString()) {
        ScriptObject* list = in.GetMemberUtf8(self, "_customHeaders").AsObject();
        if (!list) return;
        const int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
        in.SetMemberByName(list, std::to_string(n).c_str(), key);
        in.SetMemberByName(list, std::to_string(n + 1).c_str(), value);
        return;
    }
    ScriptObject* pairs = key.AsObject();
    if (!pairs || pairs->Kind() != ObjectKind::kArray) return;
    const ScriptAtom owner = ScriptAtom::Object(self);
    const int32_t n = std::min(in.ToInt32(in.GetMemberUtf8(pairs, "length")), 0x10000);
    for (int32_t i = 0; i + 1 < n && !in.Aborted(); i += 2)
        in.CallMethodByName(self, "addRequestHeader", owner,
                            {in.GetMemberUtf8(pairs, std::to_string(i).c_str()),
                             in.GetMemberUtf8(pairs, std::to_string(i + 1).c_str())});
}

// The target of a clip loader's call: a level or a clip's slash path; false for none.
bool ClipTarget(Interpreter& in, const ScriptAtom& v, LoadTarget* target) {
    ClipHost* clips = in.Clips();
    if (!clips) return false;
    if (v.IsNumeric()) {
        const double n = v.AsNumber();
        if (!std::isfinite(n) || n < 0 || n > 0x7FFFFFFF) return false;
        *target = LoadTarget::Level(int32_t(n));
        return true;
    }
    ScriptThread* clip = nullptr;
    if (ScriptObject* o = v.AsObject()) {
        clip = o->GetSObject();
    } else if (v.IsString()) {
        const std::string text = v.AsString()->ToUTF8();
        if (int32_t level = 0; loadurl::ParseLevelName(text, &level)) {
            *target = LoadTarget::Level(level);
            return true;
        }
        ScriptThread* from = in.RunningTimeline() ? in.RunningTimeline() : clips->Root();
        clip = in.ResolvePathFrom(from, text, in.Version() >= 7);
    }
    if (!clip) return false;
    *target = LoadTarget::Path(clips->TargetPath(clip, false));
    return true;
}

}  // namespace

namespace natives {

ScriptAtom LoadData(NativeCall& c, int kind) { return LoadOrSend(c, kind); }

void InstallDataLoading(Interpreter& in, ScriptObject* proto) {
    SetNatives(in, proto, 301, "load,send,sendAndLoad", 0, kHidden);
    Method(in, proto, "addRequestHeader", [](NativeCall& c) {
        if (ScriptObject* self = c.thisValue.AsObject()) AddRequestHeader(c.interp, self, c.Arg(0), c.Arg(1));
        return ScriptAtom();
    });
    Method(in, proto, "getBytesLoaded", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        return self ? c.interp.GetMemberUtf8(self, "_bytesLoaded") : ScriptAtom();
    });
    Method(in, proto, "getBytesTotal", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        return self ? c.interp.GetMemberUtf8(self, "_bytesTotal") : ScriptAtom();
    });
}

namespace {

// A clip's variables sent with a URL: its own members in the order they were made (not those
// led by "$"), spaces as '+', in the system code page when scripts asked for it.
std::string EncodeClipVariables(Interpreter& in, ScriptObject* o) {
    const NameRule rule = in.Rule();
    // Texts of a clip of an older movie are in the system code page, as it sends them; later
    // ones in UTF-8 unless scripts asked for the code page.
    const ScriptThread* clip = o->GetSObject();
    const int32_t version = clip ? clip->FileVersion() : in.Version();
    const bool legacy = version < 6;
    auto encode = [&](KestrelString& to, const std::string& text) {
        to.AppendURLEncoded(text.c_str(), legacy ? 6 : version, true, legacy || in.useCodepage);
    };
    KestrelString out;
    bool first = true;
    for (size_t i = 0; i < o->SlotCount(); ++i) {
        ScriptVariable* m = o->Slot(uint32_t(i));
        if (m->IsHole() || (m->GetFlags() & kDontEnum) || !ScriptObject::VisibleTo(m->GetFlags(), rule.version))
            continue;
        StringRep16* name = m->Name();
        if (name->Length() > 0 && name->GetChars()[0] == '$') continue;
        // The name is written before its value is read: a getter may drop the member.
        KestrelString pair;
        encode(pair, name->ToUTF8());
        ScriptAtom v;
        in.GetMember(o, name, &v);
        pair.AppendChar('=');
        encode(pair, in.ToUtf8(v));
        if (!first) out.AppendChar('&');
        out.AppendCString(pair.c_str());
        first = false;
    }
    return out.c_str();
}

}  // namespace

std::string EncodeVariables(Interpreter& in, ScriptObject* o, bool ofClip) {
    if (ofClip) return EncodeClipVariables(in, o);
    // The enumeration's order: the names as a for-in loop meets them (rooted: they are read
    // through getters that may run code).
    std::vector<StringRep16*, heap::RootedAllocator<StringRep16*>> names;
    std::unordered_set<StringRep16*> seen;
    const NameRule rule = in.Rule();
    int steps = 0;
    for (ScriptObject* p = o; p && steps <= Interpreter::kMaxProtoSteps; p = p->GetProto(), ++steps) {
        for (size_t i = 0; i < p->SlotCount(); ++i) {
            ScriptVariable* m = p->Slot(uint32_t(i));
            if (m->IsHole() || (m->GetFlags() & kDontEnum) || !ScriptObject::VisibleTo(m->GetFlags(), rule.version))
                continue;
            StringRep16* name = m->Name();
            if (ofClip && name->Length() > 0 && name->GetChars()[0] == '$') continue;
            if (seen.insert(rule.caseSensitive ? name : name->FoldedTwin()).second) names.push_back(name);
        }
    }
    KestrelString out;
    for (size_t i = names.size(); i-- > 0;) {
        ScriptAtom v;
        in.GetMember(o, names[i], &v);
        if (i + 1 < names.size()) out.AppendChar('&');
        out.AppendURLEncoded(names[i]->ToUTF8().c_str(), in.Version(), false, false);
        out.AppendChar('=');
        out.AppendURLEncoded(in.ToUtf8(v).c_str(), in.Version(), false, false);
    }
    return out.c_str();
}

void InstallRequestHeaderGlobals(Interpreter& in) {
    Method(in, in.Global(), "addRequestHeader", [](NativeCall& c) {
        AddRequestHeader(c.interp, c.interp.Global(), c.Arg(0), c.Arg(1), 0);
        return ScriptAtom();
    });
    Method(in, in.Global(), "clearRequestHeaders", [](NativeCall& c) {
        c.interp.SetMemberByName(c.interp.Global(), "_customHeaders", ScriptAtom());
        return ScriptAtom();
    });
}

namespace {

// The loader a method is called on, or null.
ScriptObject* LoaderOf(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    return self && self->Kind() == ObjectKind::kMovieClipLoader ? self : nullptr;
}

ScriptAtom ConstructClipLoader(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!c.construct || !FreshObject(self))
        return ScriptAtom();
    self->SetKind(ObjectKind::kMovieClipLoader);
    self->SetMemberByName(kListenersMember, ScriptAtom::Object(c.interp.NewArray({c.thisValue})), kHidden);
    if (c.interp.Version() >= 9) self->SetMemberByName("checkPolicyFile", ScriptAtom::Boolean(false), kHidden);
    ShowInstance(c.interp, self);
    return ScriptAtom();
}

ScriptAtom LoadClip(NativeCall& c) {
    ScriptObject* self = LoaderOf(c);
    ScriptLoads* loads = Loads(c.interp);
    if (!self || !loads || c.args.size() < 2 || !c.Arg(0).IsString()) return ScriptAtom::Boolean(false);
    ScriptLoadRequest request;
    request.url = c.interp.ToUtf8(c.Arg(0));
    if (RefusedScriptUrl(c.interp, request.url) || !ClipTarget(c.interp, c.Arg(1), &request.target))
        return ScriptAtom::Boolean(false);
    request.flags = loadflags::kTargetPath;
    // The loader's own checkPolicyFile asks for the target's policy file first.
    if (ScriptVariable* check = self->FindVariable(c.interp.Name("checkPolicyFile"), c.interp.Version() >= 7);
        check && !check->IsHole() && c.interp.ToBoolean(check->value.Get()))
        request.flags |= loadflags::kAfterPolicyFile;
    auto* record = new LoaderRecord;
    if (request.target.kind == LoadTarget::kLevel)
        record->level = request.target.level;
    else
        record->targetPath = request.target.path;
    request.record = record;
    loads->LoadClip(c.interp.RunningTimeline(), self, std::move(request), c.interp.Version());
    return ScriptAtom::Boolean(true);
}

ScriptAtom ClipProgress(NativeCall& c) {
    if (!LoaderOf(c) || c.args.empty()) return ScriptAtom();
    ScriptObject* result = c.interp.NewObject();
    LoadTarget target;
    ScriptThread* clip = nullptr;
    if (ClipHost* clips = c.interp.Clips(); clips && ClipTarget(c.interp, c.Arg(0), &target)) {
        const std::string path =
            target.kind == LoadTarget::kLevel ? "_level" + std::to_string(target.level) : target.path;
        clip = c.interp.ResolvePathFrom(clips->Root(), path, false);
    }
    if (ScriptPlayer* movie = clip ? clip->movie : nullptr) {
        const bool image = ScriptPlayer::IsImageLoad(movie->loadKind);
        double loaded = image ? movie->bytesReceived : movie->tagsEnd;
        double total = image ? movie->bytesTotal : movie->fileLength;
        // A sprite counts its own definition, which is whole once defined.
        int32_t have = 0, all = 0;
        if (!image && clip != movie && c.interp.Clips()->Bytes(clip, &have, &all)) {
            loaded = have;
            total = all;
        }
        result->SetMemberByName("bytesLoaded", ScriptAtom::Number(loaded < 0 ? 0 : loaded));
        result->SetMemberByName("bytesTotal", ScriptAtom::Number(total < 0 ? 0 : total));
    }
    return ScriptAtom::Object(result);
}

ScriptAtom UnloadClip(NativeCall& c) {
    ScriptObject* self = LoaderOf(c);
    ScriptLoads* loads = Loads(c.interp);
    LoadTarget target;
    if (!self || !loads || c.args.empty() || !ClipTarget(c.interp, c.Arg(0), &target))
        return ScriptAtom::Boolean(false);
    return ScriptAtom::Boolean(loads->Unload(c.interp.RunningTimeline(), target));
}

}  // namespace

// MovieClipLoader: the constructor (0), loadClip (100), getProgress (101), unloadClip (102).
ScriptAtom ClipLoaderNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (index == 0) return ConstructClipLoader(c);
    constexpr NativeProc kMethods[] = {&LoadClip, &ClipProgress, &UnloadClip};
    return index >= 100 && index < 100 + int32_t(std::size(kMethods)) ? kMethods[index - 100](c) : ScriptAtom();
}

void InstallClipLoader(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, in.Global(), "MovieClipLoader", proto, 112, 0);
    SetNatives(in, proto, 112, "7loadClip,7getProgress,7unloadClip", 100, kHidden);
    // The prototype is the broadcaster, with a list of its own that each loader's own list
    // (holding the loader) hides.
    InitializeBroadcaster(in, proto);
}

}  // namespace natives
}  // namespace avm1
