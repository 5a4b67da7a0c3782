/*
 * Connects the native object streams with script code that reads or writes objects itself. For
 * such a call a fresh wrapper object is made, tied to the native stream, passed to the script
 * method and untied again; the wrapper's natives forward to the stream while it is tied. The other
 * parts sort objects into serialization kinds, pass class aliases on to the toplevel and keep the
 * registered dynamic property writer on the ObjectEncoding class object. Streams are borrowed: a
 * wrapper holds a plain pointer that is valid for one call.
 */
#include "vm/builtins/ObjectEncodingClasses.h"

#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// Null when the class is absent or has no instance vtable. Callers take that as "no object is of
// this type" instead of failing.
Traits* classInstanceTraits(Toplevel* t, int32_t classNumber) {
    ClassClosure* cls = t->builtinClass(classNumber);
    return cls && cls->ivtable() ? cls->ivtable()->traits : nullptr;
}

// A new instance of a builtin wrapper class, made through its constructor.
template <class Wrapper>
Wrapper* newWrapper(Toplevel* t, int32_t classNumber) {
    // Slot 0 is the receiver and is not counted in argc, so a call without arguments still needs
    // an array of one.
    Atom argv[1] = {nullObjectAtom};
    return static_cast<Wrapper*>(objectOf(t->builtinClass(classNumber)->construct(0, argv)));
}

// Calls f with argv, the wrapper bound through its field for the call only: it is
// unbound again whether the call returns or throws, and what was thrown passes on.
template <class Wrapper, class Stream>
void callBound(Toplevel* t, Wrapper* wrapper, Stream* Wrapper::*field, Stream* stream, Atom f, int32_t argc,
               Atom* argv) {
    // Tested before the stream is bound, so this throw leaves nothing to undo.
    if (!isObjectAtom(f)) t->throwNotAFunction();
    wrapper->*field = stream;
    // The exception is caught so that the field can be cleared on this path too. Otherwise a
    // script that kept the wrapper could reach the stream after its owner had gone.
    Exception* failed = catchException(t->core(), [&] { objectOf(f)->call(argc, argv); });
    wrapper->*field = nullptr;
    // Thrown again only after the unbinding; the caller sees the same exception object.
    if (failed) t->core()->throwException(failed);
}

String* name(Toplevel* t, const char* text) { return t->core()->internConstantStringLatin1(text); }

void setEncoding(MethodEnv* env, DataIOBase* stream, uint32_t value) {
    // The value is checked before it is stored, so a refused one leaves the stream's encoding
    // unchanged.
    if (value != DataIOBase::kAMF0 && value != DataIOBase::kAMF3)
        env->toplevel()->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "objectEncoding");
    stream->objectEncoding = value;
}

String* endianText(MethodEnv* env, const DataIOBase* stream) {
    // Anything other than kLittleEndian reads as "bigEndian".
    return name(env->toplevel(), stream->endian == DataIOBase::kLittleEndian ? "littleEndian" : "bigEndian");
}

void setEndian(MethodEnv* env, DataIOBase* stream, String* value) {
    Toplevel* t = env->toplevel();
    // The null test comes first because the comparisons below call methods on the string.
    if (!value) t->throwTypeErrorName(ErrorId::kParameterNull, "endian");
    if (value->equalsLatin1("bigEndian")) stream->endian = DataIOBase::kBigEndian;
    else if (value->equalsLatin1("littleEndian")) stream->endian = DataIOBase::kLittleEndian;
    else t->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "type");
}

// Turns a null script argument into a TypeError that names the parameter. The natives call it
// before they use the pointer.
void requireNonNull(MethodEnv* env, const void* value, const char* parameter) {
    if (!value) env->toplevel()->throwTypeErrorName(ErrorId::kParameterNull, parameter);
}

}  // namespace

// ---- kinds

ObjectEncodingClasses::Kind ObjectEncodingClasses::kindOf(Toplevel* t, ScriptObject* obj) {
    // Functions are recognised by the object itself, before any comparison of traits.
    if (isFunction(obj)) return kFunction;
    AvmCore* c = t->core();
    Traits* type = obj->traits();
    // Both helpers answer false when the type they compare with has no traits yet, so the search
    // just moves on to the next kind. Subclasses match too: an instance of a script class that
    // extends Array gives kArray.
    auto builtin = [&](int32_t b) {
        Traits* bt = c->builtinTraits(b);
        return bt && type->isSubtypeOf(bt);
    };
    auto ofClass = [&](int32_t n) {
        Traits* ct = classInstanceTraits(t, n);
        return ct && type->isSubtypeOf(ct);
    };
    // The first match decides the kind, and an object that matches nothing here ends as
    // kPlainObject.
    if (builtin(BUILTIN_xml)) return kXML;
    if (builtin(BUILTIN_date)) return kDate;
    if (builtin(BUILTIN_array)) return kArray;
    if (ofClass(Toplevel::kByteArrayClass)) return kByteArray;
    if (ofClass(kDictionaryClass)) return kDictionary;
    if (builtin(BUILTIN_vectorInt)) return kVectorInt;
    if (builtin(BUILTIN_vectorUint)) return kVectorUint;
    if (builtin(BUILTIN_vectorDouble)) return kVectorDouble;
    if (builtin(BUILTIN_vectorObject)) return kVectorObject;
    return kPlainObject;
}

// Null traits, or an interface class that is not there, count as not externalizable.
bool ObjectEncodingClasses::isExternalizable(Toplevel* t, Traits* traits) {
    Traits* iface = classInstanceTraits(t, kIExternalizableClass);
    return traits && iface && traits->isSubtypeOf(iface);
}

// ---- calls into script with a bound stream object

void ObjectEncodingClasses::callWriteExternal(Toplevel* t, ScriptObject* obj, ObjectOutput* out) {
    // Each call gets a wrapper of its own, so a nested writeExternal cannot unbind the stream of
    // the outer one.
    auto* wrapper = newWrapper<ObjectOutputObject>(t, kObjectOutputClass);
    const Atom f = t->getpublicproperty(obj->toAtom(), name(t, "writeExternal"));
    // The object is the receiver in slot 0 and the wrapper the single argument, hence the count of
    // 1 passed below. A writeExternal that is not an object atom makes callBound throw.
    Atom argv[2] = {obj->toAtom(), wrapper->toAtom()};
    callBound(t, wrapper, &ObjectOutputObject::out, out, f, 1, argv);
}

void ObjectEncodingClasses::callReadExternal(Toplevel* t, ScriptObject* obj, ObjectInput* in) {
    // The reading counterpart of callWriteExternal: the same steps with an input wrapper, bound
    // through its in field.
    auto* wrapper = newWrapper<ObjectInputObject>(t, kObjectInputClass);
    const Atom f = t->getpublicproperty(obj->toAtom(), name(t, "readExternal"));
    Atom argv[2] = {obj->toAtom(), wrapper->toAtom()};
    callBound(t, wrapper, &ObjectInputObject::in, in, f, 1, argv);
}

bool ObjectEncodingClasses::callDynamicPropertyWriter(Toplevel* t, ScriptObject* obj, ObjectOutput* out) {
    auto* encoding = static_cast<ObjectEncodingClass*>(t->builtinClass(kObjectEncodingClass));
    // The cast may have been given a null class; it is tested before the writer is read from it.
    ScriptObject* registered = encoding ? encoding->dynamicPropertyWriter() : nullptr;
    // False tells the caller that no script ran and nothing was written by this call, so the
    // properties are still to be handled.
    if (!registered) return false;
    const Atom writer = registered->toAtom();
    const Atom f = t->getpublicproperty(writer, name(t, "writeDynamicProperties"));
    // A writer without a usable method is passed over quietly here, whereas callBound would throw.
    if (!isObjectAtom(f)) return false;
    auto* wrapper = newWrapper<DynamicPropertyOutputObject>(t, kDynamicPropertyOutputClass);
    // The registered writer is the receiver; the object and the wrapper are the two counted
    // arguments.
    Atom argv[3] = {writer, obj->toAtom(), wrapper->toAtom()};
    callBound(t, wrapper, &DynamicPropertyOutputObject::out, out, f, 2, argv);
    // True means that the script method returned normally, even if it wrote no property at all. An
    // exception from it leaves through callBound.
    return true;
}

// ---- ObjectEncoding

ObjectEncodingClass::ObjectEncodingClass(VTable* cvtable) : ClassClosure(cvtable) { createDefaultPrototype(); }

// The field holds a counted reference, which has to be given back when the class object goes away.
ObjectEncodingClass::~ObjectEncodingClass() { GC::clearRCField(&m_dynamicPropertyWriter); }

ClassClosure* ObjectEncodingClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ObjectEncodingClass))) ObjectEncodingClass(cvtable);
}

// The base class decides whether tracing needs more steps. The writer is marked in the first step
// alone, at cursor 0, so that a trace in several steps does not repeat it.
bool ObjectEncodingClass::gcTrace(GC* gc, size_t cursor) {
    const bool more = ClassClosure::gcTrace(gc, cursor);
    if (cursor == 0) gc->markItem(m_dynamicPropertyWriter);
    return more;
}

void ObjectEncodingClass::setDynamicPropertyWriter(ScriptObject* writer) {
    // The store has to go through the barrier, which keeps the reference count and the collector
    // informed; a plain assignment would bypass both.
    GC::writeBarrierRC(&m_dynamicPropertyWriter, writer);
}

// The accessor pair works on the class object itself, so scripts that use the same ObjectEncoding
// class share one writer.
ScriptObject* ObjectEncodingClass::get_dynamicPropertyWriter(MethodEnv*, ObjectEncodingClass* self) {
    return self->dynamicPropertyWriter();
}

void ObjectEncodingClass::set_dynamicPropertyWriter(MethodEnv*, ObjectEncodingClass* self, ScriptObject* writer) {
    // A null writer is stored like any other and switches the callback off:
    // callDynamicPropertyWriter then answers false.
    self->setDynamicPropertyWriter(writer);
}

// ---- class aliases

void ObjectEncodingClasses::registerClassAlias(MethodEnv* env, ScriptObject*, String* aliasName,
                                               ClassClosure* classObject) {
    // The receiver is not used; the aliases are kept by the toplevel of the calling method, and
    // getClassByAlias asks that same toplevel.
    env->toplevel()->registerClassAlias(aliasName, classObject);
}

ClassClosure* ObjectEncodingClasses::getClassByAlias(MethodEnv* env, ScriptObject*, String* aliasName) {
    return env->toplevel()->getClassByAlias(aliasName);
}

// ---- ObjectOutput

ScriptObject* ObjectOutputObject::createInstanceProc(ClassClosure* cls) {
    // Memory comes from allocInstance, sized for the native class so that its stream pointer has
    // room; placement new then runs the constructor in it.
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(ObjectOutputObject)))
        ObjectOutputObject(cls->ivtable(), cls->prototypePtr());
}

// Gate for the output natives: they fetch their stream here, so a wrapper made by a script, or
// kept after its call, gives a TypeError instead of a null dereference.
ObjectOutput* ObjectOutputObject::bound(MethodEnv* env, ObjectOutputObject* self) {
    if (!self->out) env->toplevel()->throwTypeErrorName(ErrorId::kParameterNull, "[INTERNAL ERROR m_out]");
    return self->out;
}

void ObjectOutputObject::writeBytes(MethodEnv* env, ObjectOutputObject* self, ByteArrayObject* bytes, uint32_t offset,
                                    uint32_t length) {
    // The stream is fetched before the arguments are checked; on an unbound wrapper that error
    // comes first, even when bytes is null as well.
    ObjectOutput* out = bound(env, self);
    requireNonNull(env, bytes, "bytes");
    // The native array inside the script object is passed by address, without a copy at this
    // point.
    out->writeBytes(&bytes->byteArray(), offset, length);
}

void ObjectOutputObject::writeBoolean(MethodEnv* env, ObjectOutputObject* self, bool value) {
    bound(env, self)->writeBoolean(value);
}

void ObjectOutputObject::writeByte(MethodEnv* env, ObjectOutputObject* self, int32_t value) {
    bound(env, self)->writeU8(value);
}

void ObjectOutputObject::writeShort(MethodEnv* env, ObjectOutputObject* self, int32_t value) {
    // Keeps the low 16 bits: 65537 is written as 1, and -1 as 65535.
    bound(env, self)->writeU16(uint16_t(value));
}

void ObjectOutputObject::writeInt(MethodEnv* env, ObjectOutputObject* self, int32_t value) {
    // The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF and readInt can restore the
    // sign.
    bound(env, self)->writeU32(uint32_t(value));
}

void ObjectOutputObject::writeUnsignedInt(MethodEnv* env, ObjectOutputObject* self, uint32_t value) {
    bound(env, self)->writeU32(value);
}

void ObjectOutputObject::writeFloat(MethodEnv* env, ObjectOutputObject* self, double value) {
    // Narrowed to single precision first: 0.1 does not come back as exactly the same double.
    bound(env, self)->writeFloat(float(value));
}

void ObjectOutputObject::writeDouble(MethodEnv* env, ObjectOutputObject* self, double value) {
    bound(env, self)->writeDouble(value);
}

void ObjectOutputObject::writeMultiByte(MethodEnv* env, ObjectOutputObject* self, String* value, String* charSet) {
    ObjectOutput* out = bound(env, self);
    // Both strings are checked before the stream is called, so a null charSet does not leave a
    // half-written value behind.
    requireNonNull(env, value, "value");
    requireNonNull(env, charSet, "charSet");
    out->writeMultiByte(value, charSet);
}

void ObjectOutputObject::writeUTF(MethodEnv* env, ObjectOutputObject* self, String* value) {
    ObjectOutput* out = bound(env, self);
    requireNonNull(env, value, "value");
    out->writeUTF(value);
}

void ObjectOutputObject::writeUTFBytes(MethodEnv* env, ObjectOutputObject* self, String* value) {
    ObjectOutput* out = bound(env, self);
    requireNonNull(env, value, "value");
    out->writeUTFBytes(value);
}

void ObjectOutputObject::writeObject(MethodEnv* env, ObjectOutputObject* self, Atom value) {
    // Goes straight to the AMF3 writer; objectEncoding is not consulted in this method.
    bound(env, self)->writeAmf3Value(value);
}

uint32_t ObjectOutputObject::get_objectEncoding(MethodEnv* env, ObjectOutputObject* self) {
    return bound(env, self)->objectEncoding;
}

void ObjectOutputObject::set_objectEncoding(MethodEnv* env, ObjectOutputObject* self, uint32_t value) {
    // The setting is stored in the bound stream, not in the wrapper, and so outlasts the script
    // call.
    setEncoding(env, bound(env, self), value);
}

String* ObjectOutputObject::get_endian(MethodEnv* env, ObjectOutputObject* self) {
    return endianText(env, bound(env, self));
}

void ObjectOutputObject::set_endian(MethodEnv* env, ObjectOutputObject* self, String* value) {
    setEndian(env, bound(env, self), value);
}

// ---- ObjectInput

ScriptObject* ObjectInputObject::createInstanceProc(ClassClosure* cls) {
    // Same construction as for the output wrapper, sized for the input one.
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(ObjectInputObject)))
        ObjectInputObject(cls->ivtable(), cls->prototypePtr());
}

// The input side's gate, with the same rule: a null stream raises a TypeError before anything is
// read.
ObjectInput* ObjectInputObject::bound(MethodEnv* env, ObjectInputObject* self) {
    if (!self->in) env->toplevel()->throwTypeErrorName(ErrorId::kParameterNull, "[INTERNAL ERROR m_in]");
    return self->in;
}

void ObjectInputObject::readBytes(MethodEnv* env, ObjectInputObject* self, ByteArrayObject* bytes, uint32_t offset,
                                  uint32_t length) {
    ObjectInput* in = bound(env, self);
    // Checked before reading, so a null target consumes no bytes from the stream.
    requireNonNull(env, bytes, "bytes");
    in->readBytes(&bytes->byteArray(), offset, length);
}

bool ObjectInputObject::readBoolean(MethodEnv* env, ObjectInputObject* self) { return bound(env, self)->readBoolean(); }

int32_t ObjectInputObject::readByte(MethodEnv* env, ObjectInputObject* self) {
    // The cast brings the sign back: byte 0xFF reads as -1 here and as 255 in readUnsignedByte.
    return int8_t(bound(env, self)->readU8());
}

uint32_t ObjectInputObject::readUnsignedByte(MethodEnv* env, ObjectInputObject* self) {
    return bound(env, self)->readU8();
}

int32_t ObjectInputObject::readShort(MethodEnv* env, ObjectInputObject* self) {
    // Sign-extends from 16 bits: 0xFFFE becomes -2, where readUnsignedShort answers 65534.
    return int16_t(bound(env, self)->readU16());
}

uint32_t ObjectInputObject::readUnsignedShort(MethodEnv* env, ObjectInputObject* self) {
    return bound(env, self)->readU16();
}

int32_t ObjectInputObject::readInt(MethodEnv* env, ObjectInputObject* self) {
    // The same 32 bits as readUnsignedInt, taken as signed: 0xFFFFFFFF gives -1.
    return int32_t(bound(env, self)->readU32());
}

uint32_t ObjectInputObject::readUnsignedInt(MethodEnv* env, ObjectInputObject* self) {
    return bound(env, self)->readU32();
}

double ObjectInputObject::readFloat(MethodEnv* env, ObjectInputObject* self) { return bound(env, self)->readFloat(); }

double ObjectInputObject::readDouble(MethodEnv* env, ObjectInputObject* self) { return bound(env, self)->readDouble(); }

String* ObjectInputObject::readMultiByte(MethodEnv* env, ObjectInputObject* self, uint32_t length, String* charSet) {
    ObjectInput* in = bound(env, self);
    // Only the character set can be null; the length is a plain number and goes to the stream as
    // it came.
    requireNonNull(env, charSet, "charSet");
    return in->readMultiByte(length, charSet);
}

String* ObjectInputObject::readUTF(MethodEnv* env, ObjectInputObject* self) { return bound(env, self)->readUTF(); }

String* ObjectInputObject::readUTFBytes(MethodEnv* env, ObjectInputObject* self, uint32_t length) {
    return bound(env, self)->readUTFBytes(length);
}

uint32_t ObjectInputObject::get_bytesAvailable(MethodEnv* env, ObjectInputObject* self) {
    return bound(env, self)->available();
}

Atom ObjectInputObject::readObject(MethodEnv* env, ObjectInputObject* self) { return bound(env, self)->readAmf3Value(); }

uint32_t ObjectInputObject::get_objectEncoding(MethodEnv* env, ObjectInputObject* self) {
    return bound(env, self)->objectEncoding;
}

void ObjectInputObject::set_objectEncoding(MethodEnv* env, ObjectInputObject* self, uint32_t value) {
    // Shares the check with the output side, so both directions accept the same two encodings.
    setEncoding(env, bound(env, self), value);
}

String* ObjectInputObject::get_endian(MethodEnv* env, ObjectInputObject* self) { return endianText(env, bound(env, self)); }

void ObjectInputObject::set_endian(MethodEnv* env, ObjectInputObject* self, String* value) {
    // Affects the stream itself, so a byte order set by a script stays in force after the wrapper
    // has been unbound.
    setEndian(env, bound(env, self), value);
}

// ---- DynamicPropertyOutput

ScriptObject* DynamicPropertyOutputObject::createInstanceProc(ClassClosure* cls) {
    // Allocated like the two stream wrappers, with room for its own output pointer.
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(DynamicPropertyOutputObject)))
        DynamicPropertyOutputObject(cls->ivtable(), cls->prototypePtr());
}

void DynamicPropertyOutputObject::writeDynamicProperty(MethodEnv*, DynamicPropertyOutputObject* self, String* name,
                                                       Atom value) {
    // An unbound wrapper ignores the write without an error, unlike the output and input wrappers,
    // which throw. A writer script that keeps the object and uses it later has no effect on the
    // stream.
    if (self->out) self->out->writeDynamicProperty(name, value);
}

}  // namespace corvex
