#include "kestrel/api/ExternalInterfaceObject.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "gc/RCObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/ExternalInterface.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Deeper values are refused: the text comes from outside the player.
constexpr int kMaxDepth = 256;

bool Take(const std::string& text, size_t* at, const char* literal)
{
    const size_t n = std::char_traits<char>::length(literal);
    if (text.compare(*at, n, literal) != 0) return false;
    *at += n;
    return true;
}

// The text up to `end`, which is passed; false without it.
bool TakeUntil(const std::string& text, size_t* at, const char* end, std::string* out)
{
    const size_t found = text.find(end, *at);
    if (found == std::string::npos) return false;
    out->assign(text, *at, found - *at);
    *at = found + std::char_traits<char>::length(end);
    return true;
}

class Encoder {
public:
    explicit Encoder(Toplevel* top) : top_(top) {}

    void Value(Atom v, std::string& out, int depth)
    {
        AvmCore* core = top_->core();
        if (v == undefinedAtom) {
            out += "<undefined/>";
        } else if (isNull(v)) {
            out += "<null/>";
        } else if (atomKind(v) == kStringType) {
            out += "<string>" + CorePlayer::EscapeXMLText(Utf8Text(core->string(v))) + "</string>";
        } else if (atomIsNumber(v)) {
            out += "<number>" + Utf8Text(core->string(v)) + "</number>";
        } else if (v == trueAtom || v == falseAtom) {
            out += v == trueAtom ? "<true/>" : "<false/>";
        } else if (isObjectAtom(v) && depth < kMaxDepth) {
            Object(static_cast<ScriptObject*>(atomPtr(v)), out, depth);
        } else {
            out += "<null/>";
        }
    }

private:
    void Object(ScriptObject* o, std::string& out, int depth)
    {
        // Functions, and objects met again on the way down, have no text.
        if (IsInstanceOfClass(o->toAtom(), top_->functionClass()) || !open_.insert(o).second) {
            out += "<null/>";
            return;
        }
        if (auto* date = dynamic_cast<DateObject*>(o)) {
            out += "<date>" + Utf8Text(top_->core()->string(top_->core()->doubleToAtom(date->valueOf()))) + "</date>";
        } else if (auto* array = dynamic_cast<ArrayObject*>(o)) {
            out += "<array>";
            for (uint32_t i = 0, n = array->getLength(); i < n; ++i) {
                out += "<property id=\"" + std::to_string(i) + "\">";
                Value(array->getUintProperty(i), out, depth + 1);
                out += "</property>";
            }
            out += "</array>";
        } else {
            out += "<object>";
            for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
                const Atom name = o->nextName(i);
                out += "<property id=\"" + CorePlayer::EscapeXMLText(Utf8Text(top_->core()->string(name))) + "\">";
                Value(o->nextValue(i), out, depth + 1);
                out += "</property>";
            }
            out += "</object>";
        }
        open_.erase(o);
    }

    Toplevel* top_;
    std::set<ScriptObject*> open_;
};

Atom Decode(Toplevel* top, const std::string& text, size_t* at, bool* ok, int depth)
{
    AvmCore* core = top->core();
    std::string inner;
    if (depth > kMaxDepth) {
        *ok = false;
        return undefinedAtom;
    }
    if (Take(text, at, "<string>") && TakeUntil(text, at, "</string>", &inner))
        return ScriptText(core, CorePlayer::UnescapeXMLText(inner))->toAtom();
    if (Take(text, at, "<string/>")) return core->emptyString()->toAtom();
    if (Take(text, at, "<number>") && TakeUntil(text, at, "</number>", &inner))
        return core->doubleToAtom(std::strtod(inner.c_str(), nullptr));
    if (Take(text, at, "<true/>")) return trueAtom;
    if (Take(text, at, "<false/>")) return falseAtom;
    if (Take(text, at, "<null/>")) return nullObjectAtom;
    if (Take(text, at, "<undefined/>")) return undefinedAtom;
    if (Take(text, at, "<date>") && TakeUntil(text, at, "</date>", &inner)) {
        Atom argv[2] = {nullObjectAtom, core->doubleToAtom(std::strtod(inner.c_str(), nullptr))};
        ClassClosure* date = static_cast<PlayerToplevel*>(top)->findClassByName("Date");
        if (date) return date->construct(1, argv);
    }
    const bool array = Take(text, at, "<array>");
    if (array || Take(text, at, "<object>")) {
        Atom none[1] = {nullObjectAtom};
        ClassClosure* cls = array ? top->builtinClass(Toplevel::kArrayClass) : top->objectClass();
        const Atom made = cls->construct(0, none);
        while (Take(text, at, "<property id=\"")) {
            std::string id;
            if (!TakeUntil(text, at, "\">", &id)) break;
            const Atom v = Decode(top, text, at, ok, depth + 1);
            if (!*ok || !Take(text, at, "</property>")) {
                *ok = false;
                return undefinedAtom;
            }
            top->setpublicproperty(made, ScriptText(core, CorePlayer::UnescapeXMLText(id)), v);
        }
        if (Take(text, at, array ? "</array>" : "</object>")) return made;
    }
    *ok = false;
    return undefinedAtom;
}

// The function a callback calls, kept for the collector while the bridge holds the callback.
class FunctionRoot final : public GCRoot {
public:
    // Counted as well, so that the collector's zero-count reaping leaves it alone.
    FunctionRoot(GC* gc, ScriptObject* fn) : GCRoot(gc, GCRoot::ExactTag()), function(fn) { gcRetain(fn); }
    ~FunctionRoot() override { gcRelease(function); }
    bool gcTrace(GC* gc, size_t) override
    {
        gc->markItem(function);
        return false;
    }
    ScriptObject* function;
};

class MachineCallback final : public ExternalCallback {
public:
    MachineCallback(CorePlayer* player, std::string name, std::shared_ptr<const SecurityContext> context,
                    PlayerAvmCore* core, ScriptObject* function, const void* movie)
        : ExternalCallback(player, std::move(name), std::move(context)),
          core_(core),
          life_(core->lifeToken()),
          root_(std::make_unique<FunctionRoot>(core->getGC(), function)),
          movie_(movie)
    {
    }
    ~MachineCallback() override
    {
        // A machine that went first took its collector and the root with it.
        if (life_.expired()) (void)root_.release();
    }
    bool IsVirtualMachineCallback() const override { return true; }
    bool BelongsTo(const void* movie) const override { return movie && movie == movie_; }
    std::string Invoke(const std::string& request) override;

private:
    PlayerAvmCore* core_;
    std::weak_ptr<void> life_;
    std::unique_ptr<FunctionRoot> root_;
    const void* movie_;
};

std::string MachineCallback::Invoke(const std::string& request)
{
    DisplayNodeHost* host = life_.expired() ? nullptr : core_->nodeHost();
    if (!host) return std::string();
    std::string reply;
    host->Enter([&] {
        core_->callIntoScript([&] {
            ScriptObject* fn = root_->function;
            Toplevel* top = fn->toplevel();
            // The arguments are held by a script array while they are made.
            Atom none[1] = {nullObjectAtom};
            auto* held = static_cast<ScriptObject*>(atomPtr(top->builtinClass(Toplevel::kArrayClass)->construct(0, none)));
            uint32_t count = 0;
            bool ok = true;
            const size_t start = request.find("<arguments>");
            if (start != std::string::npos) {
                size_t at = start + std::char_traits<char>::length("<arguments>");
                while (ok && !Take(request, &at, "</arguments>") && at < request.size())
                    held->setUintProperty(count++, Decode(top, request, &at, &ok, 0));
            }
            if (!ok) return;
            std::vector<Atom> argv{nullObjectAtom};
            for (uint32_t i = 0; i < count; ++i) argv.push_back(held->getUintProperty(i));
            Atom result = undefinedAtom;
            Exception* e = catchException(core_, [&] { result = fn->call(int32_t(count), argv.data()); });
            if (e && (e->flags & Exception::kUncatchable)) core_->throwException(e);
            // What the function threw is the movie's own business: the host gets no value.
            if (!e) reply = ExternalValueText(top, result);
            asm volatile("" : : "r"(held) : "memory");
        });
    });
    return reply;
}

} // namespace

std::string ExternalValueText(Toplevel* top, Atom value)
{
    std::string out;
    Encoder(top).Value(value, out, 0);
    return out;
}

Atom ExternalValueOf(Toplevel* top, const std::string& text, size_t* at, bool* ok)
{
    *ok = true;
    return Decode(top, text, at, ok, 0);
}

void ExternalInterfaceObject::addCallback(MethodEnv* env, ClassClosure*, String* name, ScriptObject* closure)
{
    PlayerToplevel* top = Top(env);
    PlayerToplevel::checkNullArgumentOf(top->objectClass(), name, "functionName");
    PlayerToplevel::checkNullArgumentOf(top->objectClass(), closure, "closure");
    PlayerAvmCore* core = Core(env);
    CorePlayer* player = core->streamPlayer();
    // No player, no bridge to register with.
    if (!player) CallerTop(env)->throwError(PlayerErrorId::kExternalInterfaceUnavailable);
    ScriptPlayer* movie = top->callerMovie();
    if (!movie) movie = core->rootMovie();
    if (movie) movie->AssignSecurityContext();
    std::shared_ptr<const SecurityContext> context = movie ? movie->securityContext : nullptr;
    // The rule of the older movies' registration: code that may not script the page registers
    // nothing.
    if (!ExternalInterface::StandardAccess(player, context.get())) return;
    String* refusedBy = nullptr;
    String* heldBy = nullptr;
    {
        std::pair<std::string, std::string> urls;
        auto callback = std::make_unique<MachineCallback>(player, Utf8Text(name), context, core, closure, movie);
        if (!ExternalInterface::AddCallback(player, std::move(callback), &urls)) {
            refusedBy = ScriptText(core, urls.first);
            heldBy = ScriptText(core, urls.second);
        }
    }
    if (refusedBy) top->throwSecurityError(PlayerErrorId::kCallbackNameHeld, refusedBy, heldBy);
}

} // namespace kestrel_api
