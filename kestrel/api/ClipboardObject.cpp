/*
 * Carries script values to and from a platform clipboard, which attach() must supply first;
 * without one, reads find nothing and writes are refused. Reads pass through readable(), while
 * writes test canWriteContents. Both setData and the deferred handlers of setDataHandler end in
 * put(), which picks the representation. A format of the script's own is stored under prefixed
 * names, one for the object reference and one for the AMF3 form, and getData looks under the same
 * two.
 */
#include "kestrel/api/ClipboardObject.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/api/ClipboardReferenceTable.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Separates the six built-in formats from the script's own names. Bitmaps and file lists count as
// built in although nothing here carries them, so they never fall into the reference and AMF3
// path: getData gives null for them and put() refuses.
bool Standard(const std::string& format) {
    return format == kTextFormat || format == kHTMLFormat || format == kRTFFormat || format == kURLFormat || format == kBitmapFormat ||
           format == kFileListFormat;
}

// Copies the whole array from its first byte, without regard to the script's read position. A null
// data pointer gives an empty vector.
std::vector<uint8_t> BytesOf(ByteArrayObject* array) {
    ByteArray& bytes = array->byteArray();
    const uint8_t* data = bytes.readableBytes();
    return data ? std::vector<uint8_t>(data, data + bytes.getLength()) : std::vector<uint8_t>();
}

ByteArrayObject* NewByteArray(Toplevel* top, const std::vector<uint8_t>& bytes) {
    auto* out = static_cast<ByteArrayObject*>(top->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    if (!bytes.empty()) out->byteArray().write(bytes.data(), uint32_t(bytes.size()));
    // Writing leaves the position behind the data; whoever reads the array next, a script or
    // readObject, must start at the first byte.
    out->byteArray().position = 0;
    return out;
}

String* TextOf(AvmCore* core, const std::string& s) { return core->newStringUTF8(s.c_str(), int32_t(s.size())); }

// The context that an object put by reference is registered under: the calling movie's, or the
// root movie's when no movie is calling. It is null when there is neither, and the reference table
// then hands the object only to code that has no context either.
std::shared_ptr<const SecurityContext> CallerContext(PlayerToplevel* top) {
    ScriptPlayer* caller = top->callerMovie();
    if (!caller) caller = static_cast<PlayerAvmCore*>(top->core())->rootMovie();
    if (!caller) return nullptr;
    caller->AssignSecurityContext();
    return caller->securityContext;
}

}  // namespace

ClipboardObject::ClipboardObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

// The platform clipboard goes first because its deferred handlers hold plain pointers to this
// object and to the functions that m_handlers keeps alive.
ClipboardObject::~ClipboardObject() {
    m_platform.reset();
    m_handlers = nullptr;
}

bool ClipboardObject::gcTrace(GC* gc, size_t cursor) {
    // Marked only on the first step; the base class decides through its result whether tracing
    // goes on with further cursors.
    if (cursor == 0) gc->markItem(m_handlers);
    return ScriptObject::gcTrace(gc, cursor);
}

void ClipboardObject::attach(uint8_t kind) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    CorePlayer* player = core->streamPlayer();
    m_platform = player ? player->CreatePlatformClipboard(kind) : nullptr;
    if (!m_platform) return;
    // What was put on it by reference goes when its contents do.
    ClipboardReferenceTable* references = core->clipboardReferences(kind);
    // Captures the table and not this object, since the table belongs to the clipboard kind and is
    // shared by whatever views that kind has.
    m_platform->onContentsGone = [references] {
        if (references) references->NotifyClipboardChanged();
    };
}

// A private clipboard needs only the platform's read flag. The general one also needs the player
// to allow reading at this moment, so the answer can change between two calls and is asked for
// anew by each reading method.
bool ClipboardObject::readable() const {
    if (!m_platform || !m_platform->canReadContents) return false;
    if (m_platform->kind != PlatformClipboard::kGeneral) return true;
    CorePlayer* player = static_cast<PlayerAvmCore*>(core())->streamPlayer();
    return player && player->ClipboardReadable();
}

void ClipboardObject::ctor(MethodEnv*, ClipboardObject* self) { self->attach(PlatformClipboard::kPrivate); }

ArrayObject* ClipboardObject::get_formats(MethodEnv* env, ClipboardObject* self) {
    auto* arrays = static_cast<ArrayClass*>(Top(env)->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    // A clipboard that may not be read looks empty to the script instead of raising an error.
    if (!self->readable()) return out;
    for (const std::string& format : self->m_platform->GetFormats()) {
        const Atom a = TextOf(env->core(), format)->toAtom();
        out->push(&a, 1);
    }
    return out;
}

void ClipboardObject::clear(MethodEnv*, ClipboardObject* self) {
    // Does nothing, and tells the script nothing, when the clipboard cannot be written.
    if (self->m_platform && self->m_platform->canWriteContents) self->m_platform->Clear();
}

void ClipboardObject::clearData(MethodEnv* env, ClipboardObject* self, String* format) {
    // The null check throws, so it comes before the platform test: a null format is an error even
    // on a clipboard that cannot be written.
    CallerTop(env)->checkNull(format, "format");
    if (!self->m_platform || !self->m_platform->canWriteContents) return;
    const std::string name = Utf8Text(format);
    self->m_platform->ClearData(name);
}

bool ClipboardObject::hasFormat(MethodEnv* env, ClipboardObject* self, String* format) {
    CallerTop(env)->checkNull(format, "format");
    // False therefore means either that the format is absent or that it may not be seen now.
    if (!self->readable()) return false;
    const std::vector<std::string> formats = self->m_platform->GetFormats();
    return std::find(formats.begin(), formats.end(), Utf8Text(format)) != formats.end();
}

// Null is the answer for each way of finding nothing: an unreadable clipboard, an absent format, a
// built-in format not carried here, or a form that cannot be decoded. Only a null format throws.
Atom ClipboardObject::getData(MethodEnv* env, ClipboardObject* self, String* format, String* transferMode) {
    CallerTop(env)->checkNull(format, "format");
    if (!self->readable()) return nullObjectAtom;
    PlatformClipboard& clipboard = *self->m_platform;
    AvmCore* core = env->core();
    Toplevel* top = env->toplevel();
    Atom result = nullObjectAtom;
    {
        const std::string name = Utf8Text(format);
        // A null mode counts as "originalPreferred".
        const std::string mode = transferMode ? Utf8Text(transferMode) : std::string("originalPreferred");
        if (name == kTextFormat || name == kHTMLFormat || name == kURLFormat) {
            std::optional<std::string> text;
            if (name == kTextFormat) {
                text = clipboard.GetString();
            } else if (name == kHTMLFormat) {
                text = clipboard.GetHTML();
            } else if (std::optional<std::vector<uint8_t>> bytes = clipboard.GetByteArray(name)) {
                // A URL travels as plain bytes under its format name, the way put() writes it, and
                // is read back as UTF-8 text.
                text = std::string(bytes->begin(), bytes->end());
            }
            if (text) result = TextOf(core, *text)->toAtom();
        } else if (name == kRTFFormat) {
            if (std::optional<std::vector<uint8_t>> bytes = clipboard.GetRTF()) result = NewByteArray(top, *bytes)->toAtom();
        } else if (!Standard(name)) {
            // The object itself where the mode takes it and this process put it; else its copy.
            const bool original = mode == "originalPreferred" || mode == "originalOnly";
            // With "originalOnly" this is false, so a failed reference lookup ends in null. With
            // "originalPreferred" both flags are true, and the AMF3 form is tried when the lookup
            // yields nothing.
            const bool copy = mode != "originalOnly";
            if (original) {
                if (std::optional<uint64_t> reference = clipboard.GetObjectReference(kReferencePrefix + name)) {
                    ClipboardReferenceTable* references = Core(env)->clipboardReferences(clipboard.kind);
                    ScriptPlayer* caller = Top(env)->callerMovie();
                    const SecurityContext* context = caller ? caller->securityContext.get() : nullptr;
                    if (references) result = references->Lookup(*reference, context);
                    // The table answers undefined for an object it no longer keeps or that the
                    // caller may not reach. Turning that into null lets the copy step below, which
                    // tests for null, take over.
                    if (result == undefinedAtom) result = nullObjectAtom;
                }
            }
            if (copy && result == nullObjectAtom) {
                if (std::optional<std::vector<uint8_t>> bytes = clipboard.GetByteArray(kSerializationPrefix + name)) {
                    ByteArrayObject* form = NewByteArray(top, *bytes);
                    // A form that does not read as AMF3 is no value.
                    Atom read = undefinedAtom;
                    // The bytes may come from another program, so a decoding error is caught here
                    // and leaves the result null.
                    Exception* e = catchException(core, [&] { read = top->readObject(3, &form->byteArray()); });
                    // Exceptions that script may not catch must not be swallowed as a bad form;
                    // they travel on.
                    if (e && (e->flags & Exception::kUncatchable)) core->throwException(e);
                    if (!e) result = read;
                }
            }
        }
    }
    return result;
}

// Callers must have made sure that m_platform exists, as it is dereferenced unchecked. Each
// refusal returns false before anything is written, so the clipboard keeps what it held.
bool ClipboardObject::put(Toplevel* top, const std::string& format, Atom data, bool serializable) {
    PlatformClipboard& clipboard = *m_platform;
    AvmCore* core = top->core();
    if (format == kTextFormat || format == kHTMLFormat || format == kURLFormat) {
        // Null and undefined are refused here, since string conversion would otherwise put them on
        // the clipboard as words.
        if (isNullOrUndefined(data)) return false;
        const std::string text = Utf8Text(core->string(data));
        if (format == kTextFormat)
            clipboard.PutString(text);
        else if (format == kHTMLFormat)
            clipboard.PutHTML(text);
        else
            clipboard.PutByteArray(format, std::vector<uint8_t>(text.begin(), text.end()));
        return true;
    }
    if (format == kRTFFormat) {
        // This class test is what makes the cast on the next line valid.
        if (!isObjectAtom(data) || !IsInstanceOfClass(data, top->builtinClass(Toplevel::kByteArrayClass))) return false;
        clipboard.PutRTF(BytesOf(static_cast<ByteArrayObject*>(atomPtr(data))));
        return true;
    }
    // Bitmaps and file lists are not carried here.
    if (Standard(format)) return false;
    if (isObjectAtom(data)) {
        ClipboardReferenceTable* references = static_cast<PlayerAvmCore*>(core)->clipboardReferences(clipboard.kind);
        if (references) {
            // Kept only once written: claiming a clipboard that another program holds clears it,
            // and what it referred to with it.
            clipboard.PutObjectReference(kReferencePrefix + format, uint64_t(data));
            references->Register(data, CallerContext(static_cast<PlayerToplevel*>(top)));
        }
    }
    // A plain value such as the number 5 has no reference to carry, so its AMF3 form is written
    // even when serializable is false. An object put with serializable false gets no such form and
    // can be had by reference only.
    if (serializable || !isObjectAtom(data)) {
        ByteArrayObject* form = NewByteArray(top, {});
        top->writeObject(3, &form->byteArray(), data);
        clipboard.PutByteArray(kSerializationPrefix + format, BytesOf(form));
    }
    return true;
}

bool ClipboardObject::setData(MethodEnv* env, ClipboardObject* self, String* format, Atom data, bool serializable) {
    CallerTop(env)->checkNull(format, "format");
    if (!self->m_platform || !self->m_platform->canWriteContents) return false;
    return self->put(env->toplevel(), Utf8Text(format), data, serializable);
}

// Registers a function that supplies the data later. True means only that the handler was
// registered; whether its answer can be stored is decided when the data is asked for.
bool ClipboardObject::setDataHandler(MethodEnv* env, ClipboardObject* self, String* format, ScriptObject* handler,
                                     bool serializable) {
    CallerTop(env)->checkNull(format, "format");
    // The parameter's type lets only functions and null through.
    CallerTop(env)->checkNull(handler, "handler");
    if (!self->m_platform || !self->m_platform->canWriteContents) return false;
    const std::string name = Utf8Text(format);
    // Leaves out bitmaps and file lists at once, because put() would refuse the handler's answer
    // for them anyway.
    if (Standard(name) && name != kTextFormat && name != kHTMLFormat && name != kRTFFormat && name != kURLFormat) return false;
    if (!self->m_handlers) {
        auto* arrays = static_cast<ArrayClass*>(Top(env)->builtinClass(Toplevel::kArrayClass));
        // The array is a collected object held by another one, so the pointer is stored through
        // the write barrier.
        GC::writeBarrierRC(&self->m_handlers, arrays->newArray(0));
    }
    const Atom kept = handler->toAtom();
    // The lambda below holds the function as a plain pointer that the collector does not see; this
    // array keeps it alive.
    self->m_handlers->push(&kept, 1);
    ScriptObject* fn = handler;
    // The desktop asks for the data when a reader wants it: the handler's answer is put then.
    const std::string type = Standard(name) ? name : kSerializationPrefix + name;
    // Registered under the prefixed type but put under the bare name, because put() adds the
    // prefix itself. For a script format "my:data" the handler sits at kSerializationPrefix +
    // "my:data" while put() receives "my:data".
    self->m_platform->SetHandler(type, [self, fn, name, serializable]() {
        bool ok = false;
        RunAsPlayerCall(self, [&] {
            AvmCore* core = self->core();
            // Slot 0 is the receiver, here null; the handler is called with no arguments.
            Atom argv[1] = {nullObjectAtom};
            Atom answer = undefinedAtom;
            Exception* e = catchException(core, [&] { answer = fn->call(0, argv); });
            // A handler that throws puts nothing, and ok stays false for the platform.
            if (e) return;
            ok = self->put(self->toplevel(), name, answer, serializable);
        });
        return ok;
    });
    return true;
}

ClipboardObject* ClipboardClass::get_generalClipboard(MethodEnv* env, ClipboardClass*) {
    return static_cast<ClipboardObject*>(Core(env)->getGeneralClipboard(Top(env)));
}

}  // namespace kestrel_api
