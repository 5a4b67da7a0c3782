// kestrel.external.ExternalInterface: calls between movie code and the script of a page that
// hosts the player. The standalone player is hosted by no page: the class says it is not
// available and evaluations and calls answer null, while callbacks registered through the bridge
// can still be called by the host. The hidden static methods are the player's bridge natives;
// call, addCallback and the value conversions are in ExternalInterfaceValues.cpp.
#include <iterator>
#include <string>

#include "kestrel/avm1/interp/HeldValues.h"
#include "kestrel/avm1/natives/ExternalInterfaceValues.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {
namespace natives {
namespace externalinterface {

CorePlayer* PlayerOf(Interpreter& in) {
    ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    return loads ? loads->streamPlayer : nullptr;
}

// A function registered by ActionScript 1 or 2 code, called from the timeline that registered
// it with the host's request as its one argument.
class ScriptCallback final : public ExternalCallback {
public:
    ScriptCallback(CorePlayer* player, std::string name, Interpreter& in, const ScriptAtom& function,
                   ScriptThread* timeline)
        : ExternalCallback(player, std::move(name), in.CurrentSecurityContextRef()), in_(in), held_(in),
          timeline_(timeline), movie_(timeline ? timeline->movie : nullptr) {
        held_.Set(0, function);
    }

    std::string Invoke(const std::string& request) override {
        ScriptThread* timeline = timeline_.get();
        if (!held_.Alive() || !timeline) return std::string();
        const int32_t version = timeline->movie ? timeline->movie->GetMovieVersion() : in_.Version();
        const ScriptAtom result = in_.Call(held_.Get(0), ScriptAtom::Object(in_.ClipObject(timeline)),
                                           {ScriptAtom::Utf8(request.c_str(), version)});
        return in_.ToUtf8(result);
    }
    bool BelongsTo(const void* movie) const override { return movie && movie == movie_; }

private:
    Interpreter& in_;
    HeldValues held_;
    ClipRef timeline_;
    const void* movie_;
};

bool MayScriptPage(Interpreter& in, CorePlayer* player) {
    return ExternalInterface::StandardAccess(player, in.CurrentSecurityContext());
}

// The first argument as text. An object's string value may run its script; when that script
// took the calling timeline away, the call does nothing (false).
bool TextArgument(NativeCall& c, std::string* text) {
    ClipRef caller(c.interp.RunningTimeline());
    const bool hadCaller = caller.get() != nullptr;
    *text = c.args.empty() ? std::string() : c.interp.ToUtf8(c.args[0]);
    return !hadCaller || caller.get() != nullptr;
}

// A reply from the page, as a string, else null.
ScriptAtom Reply(Interpreter& in, bool answered, const std::string& reply) {
    return answered ? ScriptAtom::Utf8(reply.c_str(), in.Version()) : ScriptAtom::Null();
}

// The escapes give the empty string only from version 9 on.
ScriptAtom Escaped(Interpreter& in, const std::string& text) {
    if (text.empty() && in.Version() <= 8) return ScriptAtom::Null();
    return ScriptAtom::Utf8(text.c_str(), in.Version());
}

ScriptAtom InitPage(NativeCall& c) {
    if (CorePlayer* player = PlayerOf(c.interp))
        ExternalInterface::InitPage(player, c.interp.CurrentSecurityContext(), &ExternalInterface::StandardAccess);
    return ScriptAtom::Null();
}

ScriptAtom AddCallback(NativeCall& c) {
    CorePlayer* player = PlayerOf(c.interp);
    std::string name;
    if (!TextArgument(c, &name)) return ScriptAtom::Boolean(false);
    if (!player || !MayScriptPage(c.interp, player) || c.args.size() < 2 || !c.args[1].IsObject() || name.empty())
        return ScriptAtom::Boolean(false);
    auto callback = std::make_unique<ScriptCallback>(player, name, c.interp, c.args[1], c.interp.RunningTimeline());
    return ScriptAtom::Boolean(ExternalInterface::AddCallback(player, std::move(callback)));
}

template <bool kCallOut>
ScriptAtom ToPage(NativeCall& c) {
    CorePlayer* player = PlayerOf(c.interp);
    std::string text;
    if (!TextArgument(c, &text) || !player) return ScriptAtom::Null();
    std::string reply;
    const SecurityContext* context = c.interp.CurrentSecurityContext();
    const bool answered =
        kCallOut ? ExternalInterface::CallOut(player, context, text, &ExternalInterface::StandardAccess, &reply)
                 : ExternalInterface::EvaluateInPage(player, context, text, &ExternalInterface::StandardAccess, &reply);
    return Reply(c.interp, answered, reply);
}

template <std::string (*kTransform)(const std::string&)>
ScriptAtom Transformed(NativeCall& c) {
    std::string text;
    if (!TextArgument(c, &text)) return ScriptAtom::Null();
    return Escaped(c.interp, kTransform(text));
}

// The methods of class 14 by index; 100 is the getter of `available`, 101 its setter, which
// does nothing.
constexpr NativeProc kExternalProcs[] = {
    // 0 _initJS
    &InitPage,
    // 1 _objectID
    [](NativeCall&) -> ScriptAtom { return ScriptAtom::Null(); },
    // 2 _addCallback
    &AddCallback,
    // 3 _evalJS
    &ToPage<false>,
    // 4 _callOut
    &ToPage<true>,
    // 5 _escapeXML
    &Transformed<&CorePlayer::EscapeXMLText>,
    // 6 _unescapeXML
    &Transformed<&CorePlayer::UnescapeXMLText>,
    // 7 _jsQuoteString
    &Transformed<&CorePlayer::QuoteScriptString>,
    // 8 _useSetReturnValueHack
    [](NativeCall& c) -> ScriptAtom {
        CorePlayer* player = PlayerOf(c.interp);
        return ScriptAtom::Boolean(player && player->externalPage && player->externalPage->UseSetReturnValueHack());
    },
};
constexpr int32_t kAvailableGetter = 100;

}  // namespace externalinterface

ScriptAtom ExternalInterfaceNativeProc(NativeCall& c)
{
    using namespace externalinterface;
    const int32_t index = MethodIndex(c);
    // Available while a container hosts the player (the standalone player has none).
    if (index == kAvailableGetter) {
        CorePlayer* player = PlayerOf(c.interp);
        return ScriptAtom::Boolean(player && player->externalPage);
    }
    // An index of the class that names no method answers null, as the bridge's methods do
    // when they have nothing to give.
    return index >= 0 && index < int32_t(std::size(kExternalProcs)) ? kExternalProcs[index](c) : ScriptAtom::Null();
}

void InstallExternalInterface(Interpreter& in)
{
    using namespace externalinterface;
    ScriptObject* external = Package(in, "external");
    ScriptObject* proto = in.NewObject();
    ScriptObject* cls = ClassIn(in, external, "ExternalInterface", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    SetNatives(in, cls, 14,
               "_initJS,_objectID,_addCallback,_evalJS,_callOut,_escapeXML,_unescapeXML,_jsQuoteString,"
               "_useSetReturnValueHack",
               0, kHidden);
    SetNativeAccessors(in, cls, 14, "available", 100, kDontEnum | kDontDelete);
    cls->SetMemberByName("objectID", ScriptAtom::Null(), kHidden);
    InstallValueStatics(in, cls);
}

} // namespace natives
} // namespace avm1
