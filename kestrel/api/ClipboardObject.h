// kestrel.desktop.Clipboard: a script's view of the desktop's clipboard (generalClipboard) or of
// a private one of its own (new Clipboard()), over the platform clipboard the player core makes.
// Text, HTML and URLs are strings, rich text a ByteArray; a format of the script's own carries an
// object of this process by reference and, when serializable, its AMF3 form for other readers.
// Code reads the general clipboard only while a paste the user asked for is dispatched to it;
// at other times the general clipboard reads as empty.
#pragma once

#include <memory>

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/player/PlatformClipboard.h"
#include "vm/core/Atom.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
class Toplevel;
}  // namespace corvex

namespace kestrel_api {

class ClipboardObject : public corvex::ScriptObject {
public:
    ClipboardObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~ClipboardObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Takes the desktop's clipboard of that kind (none on a player without one: an empty clipboard).
    void attach(uint8_t kind);

    // A private clipboard for `new Clipboard()`.
    static void ctor(corvex::MethodEnv* env, ClipboardObject* self);
    static corvex::ArrayObject* get_formats(corvex::MethodEnv* env, ClipboardObject* self);
    static void clear(corvex::MethodEnv* env, ClipboardObject* self);
    static void clearData(corvex::MethodEnv* env, ClipboardObject* self, corvex::String* format);
    static corvex::Atom getData(corvex::MethodEnv* env, ClipboardObject* self, corvex::String* format,
                                corvex::String* transferMode);
    static bool setData(corvex::MethodEnv* env, ClipboardObject* self, corvex::String* format, corvex::Atom data,
                        bool serializable);
    static bool setDataHandler(corvex::MethodEnv* env, ClipboardObject* self, corvex::String* format,
                               corvex::ScriptObject* handler, bool serializable);
    static bool hasFormat(corvex::MethodEnv* env, ClipboardObject* self, corvex::String* format);

private:
    // Whether the calling code may see what the clipboard holds now.
    bool readable() const;
    // Puts the value under the format; false for a format or value this clipboard cannot hold.
    bool put(corvex::Toplevel* top, const std::string& format, corvex::Atom data, bool serializable);

    std::unique_ptr<PlatformClipboard> m_platform;
    // The handlers of deferred formats, kept while the desktop may still ask for their data.
    corvex::ArrayObject* m_handlers = nullptr;
};

class ClipboardClass : public NativeClassOf<ClipboardObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable) {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(ClipboardClass))) ClipboardClass(cvtable);
    }
    // The machine's view of the general clipboard, made on the first call.
    static ClipboardObject* get_generalClipboard(corvex::MethodEnv* env, ClipboardClass* self);
};

}  // namespace kestrel_api
