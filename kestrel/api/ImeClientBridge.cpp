/*
 * Connects the input-method window with a script object, the client, that holds the text being
 * composed. EnsureClient obtains the client from the target display object when there is none, and
 * the bridge keeps it until a composition is confirmed, a text read yields nothing or SetClient
 * replaces it. Methods of the client are run through Call and its properties fetched through Read;
 * both turn an ordinary script exception into a false result and pass an uncatchable one on. Two
 * flags shared by all bridges keep text-input events from nesting.
 */
#include "kestrel/api/ImeClientBridge.h"

#include <algorithm>
#include <cmath>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFieldEvents.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Set while a "textInput" of typed text, or of a confirmed composition, is dispatched: what a
// listener types or confirms meanwhile goes nowhere.
bool g_textInputRunning = false;
// Separate from the flag above: a confirmation made while typed text is being dispatched still
// goes through, and only one inside another confirmation is dropped.
bool g_confirmRunning = false;

// Edges of a client's text bounds further out than this are taken as this far.
constexpr double kBoundsLimit = 1073741823.0;

// The clamp comes before the conversion so that huge or infinite values fit an int32_t; NaN would
// pass through it and is caught first. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t WholePixel(double v)
{
    if (std::isnan(v))
        return 0;
    return int32_t(std::lround(std::clamp(v, -kBoundsLimit, kBoundsLimit)));
}

std::u16string TextOf(const String* s)
{
    // Copies UTF-16 units, not characters, so a surrogate pair stays two units and indices match
    // those of the script string.
    std::u16string out(size_t(s->length()), u'\0');
    for (int32_t i = 0; i < s->length(); ++i)
        out[size_t(i)] = char16_t(s->charAt(i));
    return out;
}

}  // namespace

// Makes the client reachable for the collector, which would not find it through the bridge's own
// memory.
struct ImeClientBridge::Root : public GCRoot {
    explicit Root(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override
    {
        gc->markItem(client);
        return false;
    }
    ScriptObject* client = nullptr;
};

ImeClientBridge::ImeClientBridge(GC* gc, PlayerAvmCore* core) : core_(core), root_(std::make_unique<Root>(gc)) {}

// Gives back the reference on the client while root_ still exists; members are destroyed after
// this body.
ImeClientBridge::~ImeClientBridge() { SetClient(nullptr); }

ScriptObject* ImeClientBridge::Client() const { return root_->client; }

void ImeClientBridge::SetClient(ScriptObject* client)
{
    if (client == root_->client)
        return;
    // The new client is retained before the old one is released, so an object kept alive only
    // through the old client is not lost in between.
    gcRetain(client);
    gcRelease(root_->client);
    root_->client = client;
}

Atom ImeClientBridge::NewString(const std::u16string& text) const
{
    return core_->newStringUTF16(reinterpret_cast<const wchar16*>(text.data()), int32_t(text.size()))->toAtom();
}

// The count argc leaves out the receiver, which goes into argv[0], so an array needs argc + 1
// entries. Callers put a null there as a placeholder.
bool ImeClientBridge::Call(const char* name, int32_t argc, Atom* argv, Atom* result)
{
    ScriptObject* client = Client();
    if (!client)
        return false;
    Toplevel* top = client->toplevel();
    Multiname m(core_->findPublicNamespace(), core_->internConstantStringLatin1(name));
    m.flags = 0;
    argv[0] = client->toAtom();
    Atom got = undefinedAtom;
    Exception* e = catchException(core_, [&] {
        got = callPropertyByBinding(top, client->toAtom(), &m, argc, argv, client->vtable(),
                                    getBinding(top, client->traits(), &m));
    });
    // Script code may not catch such an exception, so it must not end here as a mere failure
    // either.
    if (e && (e->flags & Exception::kUncatchable))
        core_->throwException(e);
    if (e)
        return false;
    // Written only on success, so on failure the caller keeps the value it started with.
    if (result)
        *result = got;
    return true;
}

bool ImeClientBridge::Read(const char* name, Atom* value)
{
    ScriptObject* client = Client();
    if (!client)
        return false;
    String* property = core_->internConstantStringLatin1(name);
    Exception* e = catchException(core_, [&] { *value = client->toplevel()->getpublicproperty(client->toAtom(), property); });
    if (e && (e->flags & Exception::kUncatchable))
        core_->throwException(e);
    return !e;
}

bool ImeClientBridge::EnsureClient(DisplayObjectObject* target)
{
    // A client already held is kept even if target is another object. The dispatch may yield no
    // client, so the return tests again.
    if (!Client() && target)
        SetClient(target->DispatchIMEStartComposition());
    return Client() != nullptr;
}

bool ImeClientBridge::DispatchTextInput(DisplayObjectObject* target, const std::u16string& text)
{
    // False covers both an event that was not sent, for lack of a listener or because one is
    // running, and one that a listener cancelled.
    if (g_textInputRunning || !target || !target->willTrigger(core_->internConstantStringLatin1("textInput")))
        return false;
    String* typed = core_->string(NewString(text));
    const TextInputRecord record = TextInputRecordFor(target, TextInputSource::kImeInserted);
    g_textInputRunning = true;
    const bool cancelled = target->DispatchTextEvent("textInput", true, true, typed, &record);
    g_textInputRunning = false;
    return !cancelled;
}

void ImeClientBridge::UpdateComposition(DisplayObjectObject* target, ImeWindow& window, const std::u16string& text,
                                        const std::vector<ImeClause>& clauses, int32_t start, int32_t end)
{
    if (window.OldMovieImeMode())
        return;
    if (!EnsureClient(target)) {
        // Without a client nothing can hold the composition, so the input method is switched off.
        window.SetImeEnabled(false);
        return;
    }
    // The runs as CompositionAttributeRange objects; one that cannot be made is left null.
    ClassClosure* ranges = core_->findClassByName("kestrel.text.ime.CompositionAttributeRange");
    auto* vectors = static_cast<VectorClass*>(core_->playerToplevel()->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* list = vectors->newVector(ranges, uint32_t(clauses.size()));
    for (size_t i = 0; i < clauses.size(); ++i) {
        const ImeClause& c = clauses[i];
        // The first entry is the receiver's place, so the four constructor arguments start at
        // index 1.
        Atom argv[5] = {nullObjectAtom, core_->intToAtom(c.start), core_->intToAtom(c.end),
                        c.thick ? trueAtom : falseAtom, c.isClause ? trueAtom : falseAtom};
        Atom made = nullObjectAtom;
        Exception* e = catchException(core_, [&] { made = ranges->construct(4, argv); });
        if (e && (e->flags & Exception::kUncatchable))
            core_->throwException(e);
        if (!e)
            list->setUintProperty(uint32_t(i), made);
    }
    Atom argv[5] = {nullObjectAtom, NewString(text), list->toAtom(), core_->intToAtom(start), core_->intToAtom(end)};
    // Off again on every way out, an uncatchable exception included.
    struct Updating {
        explicit Updating(ImeWindow& w) : window(w) { window.SetUpdatingComposition(true); }
        ~Updating() { window.SetUpdatingComposition(false); }
        ImeWindow& window;
    } updating(window);
    Call("updateComposition", 4, argv);
}

void ImeClientBridge::ConfirmComposition(DisplayObjectObject* target, const std::u16string& text, bool preserveSelection)
{
    // Without a client there is no composition to confirm, and no event is sent either.
    if (g_confirmRunning || !Client())
        return;
    Atom argv[3] = {nullObjectAtom, NewString(text), preserveSelection ? trueAtom : falseAtom};
    Call("confirmComposition", 2, argv);
    if (target) {
        // Takes the string already passed to the client, so the client and the listeners get the
        // same text.
        String* confirmed = core_->string(argv[1]);
        const TextInputRecord record = TextInputRecordFor(target, TextInputSource::kImeConfirmed);
        g_confirmRunning = true;
        target->DispatchTextEvent("textInput", true, true, confirmed, &record);
        g_confirmRunning = false;
    }
    // Dropped after the event, which ends this composition; the next update asks its target for a
    // client again.
    SetClient(nullptr);
}

bool ImeClientBridge::GetTextBounds(int32_t start, int32_t end, SRECT* pixels)
{
    Atom argv[3] = {nullObjectAtom, core_->intToAtom(start), core_->intToAtom(end)};
    Atom bounds = undefinedAtom;
    if (!Call("getTextBounds", 2, argv, &bounds) || !isObjectAtom(bounds))
        return false;
    // Read as a Rectangle: its position and size.
    Atom edges[4] = {undefinedAtom, undefinedAtom, undefinedAtom, undefinedAtom};
    const char* names[4] = {"x", "y", "width", "height"};
    Toplevel* top = core_->playerToplevel();
    Exception* e = catchException(core_, [&] {
        for (int i = 0; i < 4; ++i)
            edges[i] = top->getpublicproperty(bounds, core_->internConstantStringLatin1(names[i]));
    });
    if (e && (e->flags & Exception::kUncatchable))
        core_->throwException(e);
    if (e)
        return false;
    // The far edges are rounded, not the sizes. With x 10.4 and width 5.4 the edges are 10 and 16,
    // six pixels apart, where a rounded width would give five.
    const double x = AvmCore::number(edges[0]), y = AvmCore::number(edges[1]);
    *pixels = SRECT::Make(WholePixel(x), WholePixel(x + AvmCore::number(edges[2])), WholePixel(y),
                          WholePixel(y + AvmCore::number(edges[3])));
    return true;
}

bool ImeClientBridge::GetCompositionRange(int32_t* start, int32_t* end)
{
    Atom from = undefinedAtom, to = undefinedAtom;
    if (!Read("compositionStartIndex", &from) || !Read("compositionEndIndex", &to)) {
        *start = *end = -1;
        return false;
    }
    *start = AvmCore::integer(from);
    *end = AvmCore::integer(to);
    // An empty range counts as no composition: 3 and 3 are stored but the result is false.
    return *start >= 0 && *start < *end;
}

bool ImeClientBridge::IsVerticalTextLayout()
{
    Atom vertical = undefinedAtom;
    // Anything but false itself (undefined and null too) lays the text out vertically.
    return Read("verticalTextLayout", &vertical) && vertical != falseAtom;
}

bool ImeClientBridge::GetSelectionRange(DisplayObjectObject* target, const ImeWindow& window, int32_t* start,
                                        int32_t* end, bool* hasClient)
{
    *start = *end = -1;
    *hasClient = false;
    // Leaves hasClient false, which sets this failure apart from a client whose selection cannot
    // be read.
    if (window.OldMovieImeMode() || !EnsureClient(target))
        return false;
    *hasClient = true;
    Atom anchor = undefinedAtom, active = undefinedAtom;
    if (!Read("selectionAnchorIndex", &anchor) || !Read("selectionActiveIndex", &active))
        return false;
    // A selection made backwards has its anchor after its active end: 7 and 3 are reported as 3 to
    // 7.
    const int32_t a = AvmCore::integer(anchor), b = AvmCore::integer(active);
    *start = std::min(a, b);
    *end = std::max(a, b);
    // Equal ends are valid here, as a bare caret, unlike in GetCompositionRange.
    return *start >= 0 && *end >= *start;
}

void ImeClientBridge::SelectRange(int32_t anchor, int32_t active)
{
    // Passed on unsorted, so the client learns which end of the selection moves.
    Atom argv[3] = {nullObjectAtom, core_->intToAtom(anchor), core_->intToAtom(active)};
    Call("selectRange", 2, argv);
}

bool ImeClientBridge::GetTextInRange(int32_t start, int32_t end, std::u16string* out)
{
    Atom argv[3] = {nullObjectAtom, core_->intToAtom(start), core_->intToAtom(end)};
    Atom text = undefinedAtom;
    bool got = false;
    if (Call("getTextInRange", 2, argv, &text) && atomKind(text) == kStringType && !isNull(text)) {
        *out = TextOf(static_cast<const String*>(atomPtr(text)));
        // Empty text counts as a failure and, like a failed call, makes the bridge let go of the
        // client below.
        got = !out->empty();
    }
    if (!got)
        SetClient(nullptr);
    return got;
}

bool ImeClientBridge::WantsImeComposition(DisplayObjectObject* target) const
{
    // Asks without side effects: no event is sent and no client is obtained, unlike in
    // EnsureClient.
    return target && target->hasListeners(core_->internConstantStringLatin1("imeStartComposition"));
}

}  // namespace kestrel_api
