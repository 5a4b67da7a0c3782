// The global context of a group of script environments, and the door through which
// the virtual machine and the player raise script errors. The error operations make
// the builtin error class by its number and throw an instance through the innermost
// exception frame; none of them returns.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class AbcEnv;
class AtomTableObject;
class DomainEnv;
class ClassClosure;
class ClassManifest;
class DataInput;
class DataOutput;
class Multiname;
class Namespace;
class QNameObject;
class ScriptObject;
class String;
class Traits;
class VTable;

// id << 3 | kind, as the traits bindings give it.
typedef uint32_t Binding;

class Toplevel : public GCFinalizedObject {
public:
    // Class indexes of the builtin ABC block.
    enum BuiltinClass : int32_t {
        kNamespaceClass = 3,
        kBooleanClass = 4,
        kNumberClass = 5,
        kStringClass = 8,
        kArrayClass = 9,
        kVectorClass = 10,
        kMethodClosureClass = 15,
        kMathClass = 16,
        kErrorClass = 17,
        kEvalErrorClass = 19,
        kRangeErrorClass = 20,
        kReferenceErrorClass = 21,
        kTypeErrorClass = 24,
        kURIErrorClass = 25,
        kVerifyErrorClass = 26,
        kArgumentErrorClass = 28,
        kIOErrorClass = 29,
        kMemoryErrorClass = 30,
        kIllegalOperationErrorClass = 31,
        kEOFErrorClass = 32,
        kXMLClass = 37,
        kXMLListClass = 38,
        kQNameClass = 39,
        kByteArrayClass = 54,
    };

    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // Allocated with kAllocFlags through the collector's operator new.
    explicit Toplevel(AvmCore* core);
    ~Toplevel() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- what an embedder supplies or overrides
    virtual ClassClosure* workerClassObject() = 0;
    virtual ClassClosure* workerDomainClassObject() = 0;
    // Whether the running code is local and trusted.
    virtual bool isTrustedCaller() { return true; }
    // The code page of a character-set name; 0 when unknown.
    virtual int32_t codePageForCharset(String* charset);
    // length bytes of source in a code page as a string. The embedder reads and converts
    // them; the base reads nothing and gives the empty string.
    virtual String* decodeCodePage(int32_t codePage, uint32_t length, DataInput* source);
    // text in a code page, written to sink. The embedder converts and writes it; the base
    // writes nothing.
    virtual void encodeCodePage(int32_t codePage, String* text, DataOutput* sink);
    // Text of the platform's encoding as a string; null when it cannot be converted.
    virtual String* convertPlatformText(const char* text);
    // Called for every new byte array; an embedder fills it from the binary data bound
    // to its class.
    virtual void loadEmbeddedBytes(ScriptObject* byteArray);
    // The domain environment that definitions of the running code resolve in. The base
    // has no code contexts of its own and answers the domain of the toplevel's own ABC
    // environment (null before the boot stores it); an embedder answers the running code's.
    virtual DomainEnv* currentDomainEnv();

    AvmCore* core() const { return m_core; }

    // ---- class objects
    // The builtin class table; set once the builtin scripts have an environment.
    ClassManifest* builtinClasses() const { return m_builtinClasses; }
    void setBuiltinClasses(ClassManifest* manifest);
    // The global object of the builtin scripts: the receiver of the calls the player and
    // the library make into script on this toplevel's behalf. Null before the boot.
    ScriptObject* global() const;
    // The ABC environment the toplevel was made for: its pool gives the API version of
    // code that runs on the toplevel's behalf. Null until the boot stores it.
    AbcEnv* abcEnv() const { return m_abcEnv; }
    void setAbcEnv(AbcEnv* env);
    // The class object of a builtin class number, made on first request.
    ClassClosure* builtinClass(int32_t classNumber);
    ClassClosure* objectClass() const { return m_objectClass; }
    ClassClosure* classClass() const { return m_classClass; }
    ClassClosure* functionClass() const { return m_functionClass; }
    void setObjectClass(ClassClosure* c);
    void setClassClass(ClassClosure* c);
    void setFunctionClass(ClassClosure* c);
    // The RegExp class object, which registers itself when made; null before.
    ClassClosure* regExpClass() const { return m_regExpClass; }
    void setRegExpClass(ClassClosure* c);

    // ---- the error family
    [[noreturn]] void throwError(int32_t id);
    [[noreturn]] void throwError1(int32_t id, String* a1);
    [[noreturn]] void throwTypeError(int32_t id);
    [[noreturn]] void throwTypeError1(int32_t id, String* a1);
    [[noreturn]] void throwTypeError2(int32_t id, String* a1, String* a2);
    [[noreturn]] void throwTypeErrorName(int32_t id, const char* name);
    [[noreturn]] void throwNullArgumentError(const char* name);
    [[noreturn]] void throwArgumentError(int32_t id);
    [[noreturn]] void throwArgumentError1(int32_t id, String* a1);
    [[noreturn]] void throwArgumentError2(int32_t id, String* a1, String* a2);
    [[noreturn]] void throwArgumentErrorName(int32_t id, const char* name);
    [[noreturn]] void throwRangeError(int32_t id);
    [[noreturn]] void throwRangeError1(int32_t id, String* a1);
    [[noreturn]] void throwRangeError2(int32_t id, String* a1, String* a2);
    [[noreturn]] void throwRangeError3(int32_t id, String* a1, String* a2, String* a3);
    [[noreturn]] void throwReferenceError(int32_t id, const Multiname* name);
    // These two carry the type's printed name (the core's traitsToString) as the second
    // message argument.
    [[noreturn]] void throwReferenceErrorTraits(int32_t id, const Multiname* name, Traits* traits);
    [[noreturn]] void throwReferenceErrorName(int32_t id, String* name, Traits* traits);
    [[noreturn]] void throwReferenceErrorName1(int32_t id, String* name);
    [[noreturn]] void throwMemoryError(int32_t id);
    [[noreturn]] void throwIOError(int32_t id);
    [[noreturn]] void throwEOFError(int32_t id);
    [[noreturn]] void throwIllegalOperationError(int32_t id);
    // In verify-only mode these print "VERIFY FAILED: " and the message and end the
    // process with status 1.
    [[noreturn]] void throwVerifyError(int32_t id);
    [[noreturn]] void throwVerifyError1(int32_t id, String* a1);
    [[noreturn]] void throwVerifyError2(int32_t id, String* a1, String* a2);
    [[noreturn]] void throwVerifyError3(int32_t id, String* a1, String* a2, String* a3);
    // Any builtin error class by number, with up to three message arguments.
    [[noreturn]] void throwErrorOfClass(int32_t classNumber, int32_t id, String* a1 = nullptr, String* a2 = nullptr,
                                        String* a3 = nullptr);

    // ---- property access on any value by the binding of its vtable's traits
    // (ToplevelProperties.cpp). A value without a binding of the name reaches the
    // dynamic properties: an object its own, a primitive its class prototype's.
    Atom getproperty(Atom obj, const Multiname* name, VTable* vtable);
    Atom getproperty_b(Atom obj, const Multiname* name, VTable* vtable, Binding b);
    void setproperty(Atom obj, const Multiname* name, Atom value, VTable* vtable);
    void setproperty_b(Atom obj, const Multiname* name, Atom value, VTable* vtable, Binding b);
    // name in the public namespace of the running code, on obj's own vtable.
    Atom getpublicproperty(Atom obj, String* name);
    void setpublicproperty(Atom obj, String* name, Atom value);
    // The binding of name in t and the type that introduced it (null for none).
    Binding getBindingAndDeclarer(Traits* t, const Multiname* name, Traits** declarer);
    bool hasproperty(Atom obj, const Multiname* name, VTable* vtable);
    // The object a value's property lookups start from: an object's delegate, a
    // primitive's class prototype. TypeError 1009 for null, 1010 for undefined.
    ScriptObject* toPrototype(Atom a);
    // The traits of a value (null for tags without one); errors as toPrototype.
    Traits* toTraits(Atom a);
    // The script operators instanceof and in; Boolean atoms.
    Atom instanceof(Atom value, Atom type);
    Atom in(Atom name, Atom obj);
    // The instance traits of a class object, for is and as with a run-time type.
    Traits* toClassITraits(Atom a);
    Atom applyType(Atom factory, int32_t argc, Atom* argv);
    [[noreturn]] void throwNotAFunction();

    // ---- E4X names (ToplevelXMLNames.cpp)
    // The default XML namespace of the running code; TypeError 1082 when none is set.
    Namespace* getDefaultNamespace();
    // A value as an attribute name: an attribute QName as it is; otherwise a new
    // attribute QName of the value's text (a Namespace gives its URI). TypeError 1010
    // for null, undefined, booleans and numbers.
    QNameObject* ToAttributeName(Atom name);
    // A value as the name of an XML property operation: a QName's own name; any other
    // value's text in the public namespace, a leading "@" marking an attribute and "*"
    // the any-name. TypeError 1010 for null and undefined.
    void ToXMLName(Atom name, Multiname& out);
    // A bytecode name as XML values see it: a qualified name keeps its namespaces, any
    // other namespaced name gets the default XML namespace among its own; "*" becomes
    // the any-name and a leading "@" the attribute mark.
    void CoerceE4XMultiname(const Multiname* in, Multiname& out);

    // A u30 of bytecode; 2^30 or more is VerifyError 1107. Advances p.
    uint32_t readU30(const uint8_t*& p);

    // ---- class aliases and object streams (ToplevelObjectIO.cpp)
    // Registers cls under alias (interned); a class registered under it before loses
    // its alias. Errors as the script function registerClassAlias gives them.
    void registerClassAlias(String* alias, ClassClosure* cls);
    // The class registered under alias; ReferenceError 1014 when none.
    ClassClosure* getClassByAlias(String* alias);
    // The alias of a class's instance type; the empty string when it has none.
    String* aliasOfTraits(Traits* t);
    // The class registered under alias; the Object class when none, never an error.
    ClassClosure* classByAlias(String* alias);
    // One value in an object encoding from input, or to output. This toplevel reads
    // and writes encoding 3; any other one is ArgumentError 1508. An embedder that
    // knows the older encoding overrides both.
    virtual Atom readObject(uint32_t objectEncoding, DataInput* input);
    virtual void writeObject(uint32_t objectEncoding, DataOutput* output, Atom value);
    // What an embedder's overrides of the two above call: encodings below 3 read and
    // write the older format (whose values may switch to the newer one), 3 and above
    // the newer format.
    Atom readObjectInEncoding(uint32_t objectEncoding, DataInput* input);
    void writeObjectInEncoding(uint32_t objectEncoding, DataOutput* output, Atom value);
    // An embedder's older XML document class, which both encodings write with their XML
    // document marker and the document's text: whether obj is one of its documents, the text
    // of one, and a new document of a text for the newer encoding's marker (null: the bare
    // machine has no such class and reads the marker as XML).
    virtual bool isXmlDocument(ScriptObject* obj) { (void)obj; return false; }
    virtual String* xmlDocumentText(ScriptObject* obj) { (void)obj; return nullptr; }
    virtual ScriptObject* newXmlDocument(String* text) { (void)text; return nullptr; }

protected:
    AvmCore* m_core = nullptr;

private:
    // A name in the public namespace of the running code, printed.
    String* publicNameText(String* name);

    ClassManifest* m_builtinClasses = nullptr;
    AbcEnv* m_abcEnv = nullptr;
    // Counted references.
    ClassClosure* m_objectClass = nullptr;
    ClassClosure* m_classClass = nullptr;
    ClassClosure* m_functionClass = nullptr;
    ClassClosure* m_regExpClass = nullptr;
    // The registrations of an alias (made when create is set); null when none.
    AtomTableObject* aliasRegistrations(String* alias, bool create);
    // The domain environment of the running code, which registrations are made in.
    DomainEnv* currentAliasDomain() const;
    ClassClosure* findAliasedClass(String* alias);

    // Alias string to its registrations, and instance type (as an integer atom of its
    // address) to alias. The classes are held strongly, which keeps their types'
    // entries valid.
    AtomTableObject* m_aliasToClass = nullptr;
    AtomTableObject* m_traitsToAlias = nullptr;
};

}  // namespace corvex
