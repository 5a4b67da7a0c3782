/*
 * Joins a ByteArray record, built inside the object's own memory, to the script object model.
 * Property access first tries the name as a byte index and leaves other names to ScriptObject,
 * while the natives check or convert their arguments and pass the work to the record. The
 * constructors set m_nativeBlock once the record exists and the destructor clears it; tracing and
 * size queries test it first. Compression builds a separate block and swaps it in on success, so a
 * failed run leaves the old bytes in place.
 */
#include "vm/builtins/ByteArrayObject.h"

#include <cstring>
#include <new>

#include "gc/FixedMalloc.h"
#include "vm/builtins/ByteArrayClass.h"
#include "vm/builtins/ByteArrayCompressor.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Set from the second compatibility level on: `in` answers byte indexes by the length.
constexpr uint32_t kByteArrayIndexInFix = 0x1;

ByteArray& bytesOf(ByteArrayObject* self) { return self->byteArray(); }

}  // namespace

// ---- life

ByteArrayObject::ByteArrayObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {
    ByteArray* a = ::new (m_arrayStorage) ByteArray(toplevel());
    // Set once the record is fully built: gcTrace, bytesUsed and visitOwnedBlocks take a null
    // pointer to mean that there is no record to look into yet.
    m_nativeBlock = a;
    m_nativeBlockSize = sizeof(ByteArray);
    ClassClosure* cls = toplevel()->builtinClass(Toplevel::kByteArrayClass);
    // The class's default is copied once; a later change to it does not reach this array.
    a->objectEncoding = static_cast<ByteArrayClass*>(cls)->defaultObjectEncoding;
    finishConstruction();
}

ByteArrayObject::ByteArrayObject(VTable* vtable, ScriptObject* delegate, ByteArray::Storage* storage, bool shareable)
    : ScriptObject(vtable, delegate) {
    // The record is laid over storage that already exists. The class's default encoding is not
    // applied on this path.
    ByteArray* a = ::new (m_arrayStorage) ByteArray(toplevel(), storage, shareable);
    m_nativeBlock = a;
    m_nativeBlockSize = sizeof(ByteArray);
    finishConstruction();
}

void ByteArrayObject::finishConstruction() {
    // Runs before the observer is told, so a size change made here is part of what it learns.
    toplevel()->loadEmbeddedBytes(this);
    // visitOwnedBlocks raises this flag when it is asked about an object whose record is not there
    // yet. The owed answer is given now, once, with the attach reported before the resize.
    if (m_sizeQueryPending) {
        m_sizeQueryPending = false;
        if (MemoryObserver* o = GC::getGC(this)->getMemoryObserver()) {
            o->onTableAttached(this, m_nativeBlock);
            o->onTableResized(this);
        }
    }
}

ByteArrayObject::~ByteArrayObject() {
    // The toplevel and record noted at registration are used, not the array's current storage,
    // because the entry was made under that record.
    if (m_registeredIn) SharedWrapperTable::remove(m_registeredIn, m_registeredFor, this);
    if (m_copiesRegisteredIn) SharedWrapperTable::removeCopies(m_copiesRegisteredIn, this);
    if (m_nativeBlock) {
        // The record was made by placement new in the object's own storage, so its destructor is
        // called by hand and no memory is released for it.
        array()->~ByteArray();
        // Nothing stale of the record survives in the object's memory.
        std::memset(m_nativeBlock, 0, m_nativeBlockSize);
        m_nativeBlock = nullptr;
        m_nativeBlockSize = 0;
    }
}

ScriptObject* ByteArrayObject::createInstanceProc(ClassClosure* cls) {
    // The vtable and the prototype come from cls, so an instance of a subclass gets those of the
    // subclass.
    VTable* ivtable = cls->ivtable();
    return ::new (ClassClosure::allocInstance(ivtable, sizeof(ByteArrayObject)))
        ByteArrayObject(ivtable, cls->prototypePtr());
}

ByteArrayObject* ByteArrayObject::createOver(Toplevel* t, ByteArray::Storage* storage, bool shareable) {
    // Builds the instance directly on the toplevel's ByteArray class, without a call to the
    // class's construct.
    ClassClosure* cls = t->builtinClass(Toplevel::kByteArrayClass);
    VTable* ivtable = cls->ivtable();
    return ::new (ClassClosure::allocInstance(ivtable, sizeof(ByteArrayObject)))
        ByteArrayObject(ivtable, cls->prototypePtr(), storage, shareable);
}

void ByteArrayObject::registerAsWrapper() {
    if (m_registeredIn) return;
    const void* record = array()->storage();
    // When another object already stands for this record, the table answers that one. This object
    // then stays unmarked, and its destructor leaves the other's entry alone.
    if (SharedWrapperTable::findOrAdd(toplevel(), record, this) != this) return;
    m_registeredIn = toplevel();
    m_registeredFor = record;
}

void ByteArrayObject::registerAsCopy(uint64_t id) {
    SharedWrapperTable::addCopy(toplevel(), id, this);
    // Remembered for the destructor, whose removeCopies call names this object and no id.
    m_copiesRegisteredIn = toplevel();
}

bool ByteArrayObject::gcTrace(GC* gc, size_t cursor) {
    // Tracing may come in several steps with a rising cursor; the record is traced in the first
    // one only, not again at each step.
    if (cursor == 0 && m_nativeBlock) array()->gcTrace(gc);
    return ScriptObject::gcTrace(gc, cursor);
}

size_t ByteArrayObject::bytesUsed() const {
    size_t own = ScriptObject::bytesUsed();
    // Before the record is built and after it is destroyed, only the base object's size counts.
    return m_nativeBlock ? own + array()->ownedCapacity() : own;
}

const ScriptObject* ByteArrayObject::visitOwnedBlocks(OwnedBlockVisitor& visitor) const {
    if (!m_nativeBlock) {
        // The record is still missing, so its block cannot be reported. The flag makes
        // finishConstruction tell the observer later.
        m_sizeQueryPending = true;
        return this;
    }
    visitor.block(this, m_nativeBlock);
    return ScriptObject::visitOwnedBlocks(visitor);
}

// ---- byte indexes

bool ByteArrayObject::byteIndexOf(Atom name, uint32_t* index) {
    if (atomIsIntptr(name)) {
        int64_t i = atomGetIntptr(name);
        // Integers outside 0 to 4294967295 are no byte index. A name such as -1 is therefore
        // handled as an ordinary property by the callers.
        if (i < 0 || i > int64_t(0xFFFFFFFF)) return false;
        *index = uint32_t(i);
        return true;
    }
    // A null string atom has the string kind too, so it is sorted out before the pointer is
    // followed.
    if (atomKind(name) == kStringType && !isNull(name)) return static_cast<String*>(atomPtr(name))->parseIndex(*index);
    return false;
}

bool ByteArrayObject::byteIndexOf(const Multiname* name, uint32_t* index) {
    // A name in a non-public namespace is never a byte index, even when its text is a number.
    return name->isPublicName() && name->name && name->name->parseIndex(*index);
}

Atom ByteArrayObject::getByte(uint32_t index) const {
    ByteArray* a = array();
    // Reading past the end gives undefined and raises nothing: in a 3-byte array index 2 is a
    // byte, index 3 is undefined.
    if (index >= a->getLength()) return undefinedAtom;
    // Another worker may shrink a shared array in between: the length is read again.
    const uint8_t* d = a->readableBytes();
    // The index was in range a moment ago, so if the bytes have gone since, the answer is 0 and
    // not undefined.
    return atomFromIntptr(d && index < a->getLength() ? d[index] : 0);
}

void ByteArrayObject::setByte(uint32_t index, Atom value) {
    // The low 8 bits are kept, so 257 stores 1 and -1 stores 255. The conversion comes before the
    // pointer is taken, so nothing it does can leave that pointer stale.
    uint8_t byte = uint8_t(AvmCore::integer(value));
    *array()->indexPointerForWrite(index) = byte;
}

bool ByteArrayObject::hasIndexFix() const {
    BugCompatibility* b = core()->currentBugCompatibility();
    // With no compatibility record in force the fixed behaviour applies.
    return !b || b->isSet(kByteArrayIndexInFix);
}

// Content of the lowest compatibility level also counts a name as present when reading
// it gives a value, as one found along the prototypes does. Looked up without the read's
// ReferenceError: a test for presence never raises.
bool ByteArrayObject::readsAsDefined(Atom name) const {
    if (isNull(name) || (atomKind(name) != kStringType && !atomIsIntptr(name))) return false;
    bool found = false;
    // A dynamic object's search starts at itself; for any other it starts at the prototype.
    Atom value = findOnChain(isDynamic() ? static_cast<const ScriptObject*>(this) : getDelegate(), name, &found);
    return found && value != undefinedAtom;
}

Atom ByteArrayObject::getAtomProperty(Atom name) const {
    uint32_t i;
    return byteIndexOf(name, &i) ? getByte(i) : ScriptObject::getAtomProperty(name);
}

void ByteArrayObject::setAtomProperty(Atom name, Atom value) {
    uint32_t i;
    if (byteIndexOf(name, &i)) setByte(i, value);
    else ScriptObject::setAtomProperty(name, value);
}

bool ByteArrayObject::hasAtomProperty(Atom name) const {
    uint32_t i;
    bool isIndex = byteIndexOf(name, &i);
    const bool fixed = hasIndexFix();
    // With the fix the length alone decides for an index, and ordinary properties are not
    // consulted: index 5 in a 3-byte array is absent.
    if (isIndex && fixed) return i < array()->getLength();
    // Names that are no index come here, and so do indexes without the fix, for which an ordinary
    // property can still make the answer true.
    if (ScriptObject::hasAtomProperty(name)) return true;
    if (fixed) return false;
    // Bytes in range read as numbers, so an index that got this far counts as present exactly when
    // it lies below the length.
    return isIndex ? getByte(i) != undefinedAtom : readsAsDefined(name);
}

Atom ByteArrayObject::getMultinameProperty(const Multiname* name) const {
    uint32_t i;
    return byteIndexOf(name, &i) ? getByte(i) : ScriptObject::getMultinameProperty(name);
}

void ByteArrayObject::setMultinameProperty(const Multiname* name, Atom value) {
    uint32_t i;
    if (byteIndexOf(name, &i)) setByte(i, value);
    else ScriptObject::setMultinameProperty(name, value);
}

bool ByteArrayObject::hasMultinameProperty(const Multiname* name) const {
    uint32_t i;
    bool isIndex = byteIndexOf(name, &i);
    const bool fixed = hasIndexFix();
    // The same order of tests as in hasAtomProperty; the two must agree, or `in` would depend on
    // how the name reached the object.
    if (isIndex && fixed) return i < array()->getLength();
    if (ScriptObject::hasMultinameProperty(name)) return true;
    if (fixed) return false;
    if (isIndex) return getByte(i) != undefinedAtom;
    // Only a simple public name can be turned into a plain atom without losing its namespace, so
    // others are absent here.
    return isSimplePublic(name) && readsAsDefined(name->name->toAtom());
}

Atom ByteArrayObject::getUintProperty(uint32_t i) const { return getByte(i); }

void ByteArrayObject::setUintProperty(uint32_t i, Atom value) { setByte(i, value); }

bool ByteArrayObject::hasUintProperty(uint32_t i) const {
    if (hasIndexFix()) return i < array()->getLength();
    // No ordinary lookup is made here, unlike in the two tests above.
    return getByte(i) != undefinedAtom;
}

// ---- properties

void ByteArrayObject::checkNonNull(const void* value, const char* name) const {
    if (!value) toplevel()->throwNullArgumentError(name);
}

uint32_t ByteArrayObject::get_length(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).getLength(); }

void ByteArrayObject::set_length(MethodEnv*, ByteArrayObject* self, uint32_t value) {
    bytesOf(self).setLength(value, true);
}

uint32_t ByteArrayObject::get_position(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).position; }

void ByteArrayObject::set_position(MethodEnv*, ByteArrayObject* self, uint32_t value) {
    // Any value is stored and the length is not consulted, so the position may lie past the end.
    bytesOf(self).position = value;
}

uint32_t ByteArrayObject::get_bytesAvailable(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).available(); }

uint32_t ByteArrayObject::get_objectEncoding(MethodEnv*, ByteArrayObject* self) {
    return bytesOf(self).objectEncoding;
}

void ByteArrayObject::set_objectEncoding(MethodEnv* env, ByteArrayObject* self, uint32_t value) {
    // The throw leaves the method, so a refused value never reaches the record.
    if (value != DataIOBase::kAMF0 && value != DataIOBase::kAMF3)
        env->toplevel()->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "objectEncoding");
    bytesOf(self).objectEncoding = value;
}

String* ByteArrayObject::get_endian(MethodEnv* env, ByteArrayObject* self) {
    bool little = bytesOf(self).endian == DataIOBase::kLittleEndian;
    return env->core()->internStringLatin1(little ? "littleEndian" : "bigEndian");
}

void ByteArrayObject::set_endian(MethodEnv* env, ByteArrayObject* self, String* value) {
    // Must come first, as the comparisons below call methods on value.
    self->checkNonNull(value, "endian");
    if (value->equalsLatin1("bigEndian")) bytesOf(self).endian = DataIOBase::kBigEndian;
    else if (value->equalsLatin1("littleEndian")) bytesOf(self).endian = DataIOBase::kLittleEndian;
    else env->toplevel()->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "type");
}

// ---- fixed-size reads and writes

bool ByteArrayObject::readBoolean(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readBoolean(); }

// The cast carries the sign: the byte 0xFF reads as -1 here and as 255 from readUnsignedByte.
int32_t ByteArrayObject::readByte(MethodEnv*, ByteArrayObject* self) { return int8_t(bytesOf(self).readU8()); }

uint32_t ByteArrayObject::readUnsignedByte(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readU8(); }

// The two bytes FF FE in big-endian order give -2 here and 65534 from readUnsignedShort.
int32_t ByteArrayObject::readShort(MethodEnv*, ByteArrayObject* self) { return int16_t(bytesOf(self).readU16()); }

uint32_t ByteArrayObject::readUnsignedShort(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readU16(); }

int32_t ByteArrayObject::readInt(MethodEnv*, ByteArrayObject* self) { return int32_t(bytesOf(self).readU32()); }

uint32_t ByteArrayObject::readUnsignedInt(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readU32(); }

double ByteArrayObject::readFloat(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readFloat(); }

double ByteArrayObject::readDouble(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readDouble(); }

void ByteArrayObject::writeBoolean(MethodEnv*, ByteArrayObject* self, bool value) {
    bytesOf(self).writeBoolean(value);
}

void ByteArrayObject::writeByte(MethodEnv*, ByteArrayObject* self, int32_t value) { bytesOf(self).writeU8(value); }

void ByteArrayObject::writeShort(MethodEnv*, ByteArrayObject* self, int32_t value) {
    // Only the low 16 bits are written: 65537 goes out as 1, and -1 as 0xFFFF.
    bytesOf(self).writeU16(uint16_t(value));
}

void ByteArrayObject::writeInt(MethodEnv*, ByteArrayObject* self, int32_t value) {
    bytesOf(self).writeU32(uint32_t(value));
}

void ByteArrayObject::writeUnsignedInt(MethodEnv*, ByteArrayObject* self, uint32_t value) {
    bytesOf(self).writeU32(value);
}

void ByteArrayObject::writeFloat(MethodEnv*, ByteArrayObject* self, double value) {
    // Narrowed to single precision, so a value such as 0.1 does not read back as the same double.
    bytesOf(self).writeFloat(float(value));
}

void ByteArrayObject::writeDouble(MethodEnv*, ByteArrayObject* self, double value) {
    bytesOf(self).writeDouble(value);
}

// ---- text

String* ByteArrayObject::readUTF(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).readUTF(); }

String* ByteArrayObject::readUTFBytes(MethodEnv*, ByteArrayObject* self, uint32_t length) {
    return bytesOf(self).readUTFBytes(length);
}

void ByteArrayObject::writeUTF(MethodEnv*, ByteArrayObject* self, String* value) {
    self->checkNonNull(value, "value");
    bytesOf(self).writeUTF(value);
}

void ByteArrayObject::writeUTFBytes(MethodEnv*, ByteArrayObject* self, String* value) {
    self->checkNonNull(value, "value");
    bytesOf(self).writeUTFBytes(value);
}

String* ByteArrayObject::readMultiByte(MethodEnv*, ByteArrayObject* self, uint32_t length, String* charSet) {
    self->checkNonNull(charSet, "charSet");
    return bytesOf(self).readMultiByte(length, charSet);
}

void ByteArrayObject::writeMultiByte(MethodEnv*, ByteArrayObject* self, String* value, String* charSet) {
    self->checkNonNull(value, "value");
    self->checkNonNull(charSet, "charSet");
    bytesOf(self).writeMultiByte(value, charSet);
}

void ByteArrayObject::readBytes(MethodEnv*, ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                                uint32_t length) {
    self->checkNonNull(bytes, "bytes");
    bytesOf(self).readBytes(&bytes->byteArray(), offset, length);
}

void ByteArrayObject::writeBytes(MethodEnv*, ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                                 uint32_t length) {
    self->checkNonNull(bytes, "bytes");
    // The default is taken before the stream clamps the offset: an offset past the
    // source's end wraps it to a huge count, which the stream then refuses.
    if (length == 0) length = bytes->byteArray().getLength() - offset;
    bytesOf(self).writeBytes(&bytes->byteArray(), offset, length);
}

String* ByteArrayObject::_toString(MethodEnv* env, ByteArrayObject* self) {
    ByteArray& a = bytesOf(self);
    AvmCore* core = env->core();
    uint32_t length = a.getLength();
    const uint8_t* d = a.readableBytes();
    // The null test also covers a block that has gone since the length was read.
    if (length == 0 || !d) return core->emptyString();
    // Tries the marks at the front first, then the system code page, then plain UTF-8. An array of
    // one or two bytes skips the marks, so FF FE alone is taken as text.
    if (length > 2) {
        const bool little = d[0] == 0xFF && d[1] == 0xFE;
        if (little || (d[0] == 0xFE && d[1] == 0xFF)) {
            // Copied, so that the units are aligned whatever the block is.
            uint32_t units = (length - 2) / 2;
            // The 2 extra bytes keep the request above zero when no whole unit follows the mark,
            // as with 3 bytes in all.
            uint16_t* copy = static_cast<uint16_t*>(FixedMalloc::allocDataMayFail(size_t(units) * 2 + 2, true));
            if (!copy) env->toplevel()->throwMemoryError(ErrorId::kOutOfMemory);
            std::memcpy(copy, d + 2, size_t(units) * 2);
            String* s = core->newStringEndianUTF16(little, copy, int32_t(units));
            FixedMalloc::freeData(copy);
            return s;
        }
        if (d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
            return core->newStringUTF8(reinterpret_cast<const char*>(d + 3), int32_t(length - 3), false);
    }
    // The system code page, when the toplevel takes the text; it needs a terminated copy.
    char* text = static_cast<char*>(FixedMalloc::allocDataMayFail(size_t(length) + 1, true));
    if (!text) env->toplevel()->throwMemoryError(ErrorId::kOutOfMemory);
    std::memcpy(text, d, length);
    text[length] = 0;
    String* converted = nullptr;
    // The conversion may throw, so the exception is caught here to free the copy and is then
    // thrown on.
    if (Exception* e = catchException(core, [&] { converted = env->toplevel()->convertPlatformText(text); })) {
        FixedMalloc::freeData(text);
        core->throwException(e);
    }
    FixedMalloc::freeData(text);
    // Null means that the toplevel did not take the text, and the bytes are read as UTF-8 instead.
    if (converted) return converted;
    return core->newStringUTF8(reinterpret_cast<const char*>(d), int32_t(length), false);
}

void ByteArrayObject::clear(MethodEnv*, ByteArrayObject* self) {
    bytesOf(self).clear();
    bytesOf(self).position = 0;
}

Atom ByteArrayObject::readObject(MethodEnv* env, ByteArrayObject* self) {
    ByteArray& b = bytesOf(self);
    // The record itself is passed as the stream, and its own objectEncoding picks the format, not
    // the class's default.
    return env->toplevel()->readObject(b.objectEncoding, &b);
}

void ByteArrayObject::writeObject(MethodEnv* env, ByteArrayObject* self, Atom value) {
    ByteArray& b = bytesOf(self);
    env->toplevel()->writeObject(b.objectEncoding, &b, value);
}

// ---- compression

namespace {

ByteArrayCompressor::Algorithm algorithmOf(Toplevel* t, String* name) {
    // The name is checked before the array is looked at, so a null or unknown name raises an error
    // even for an empty array.
    if (!name) t->throwNullArgumentError("algorithm");
    if (name->equalsLatin1("zlib")) return ByteArrayCompressor::Algorithm::kZlib;
    if (name->equalsLatin1("deflate")) return ByteArrayCompressor::Algorithm::kDeflate;
    if (name->equalsLatin1("lzma")) return ByteArrayCompressor::Algorithm::kLzma;
    // Compression with an unknown name also ends in this error. The function has no return after
    // it and relies on the throw not coming back.
    t->throwIOError(ErrorId::kDecompressionFailed);
}

// The checks both directions share: the algorithm by its name, then the array. Bytes
// that another worker or a domain's memory instructions may be reading are never
// swapped under them. Answers the array's length.
uint32_t prepareCodec(Toplevel* t, ByteArray& a, String* algorithm, ByteArrayCompressor::Algorithm* kind) {
    *kind = algorithmOf(t, algorithm);
    // A shareable array whose storage has a single holder still passes; it is the second reference
    // that makes the swap unacceptable.
    if ((a.isShareable() && a.storage()->refCount() > 1) || a.isDomainMemory()) t->throwArgumentError(ErrorId::kSharedByteArrayRefused);
    return a.getLength();
}

}  // namespace

void ByteArrayObject::_compress(MethodEnv* env, ByteArrayObject* self, String* algorithm) {
    Toplevel* t = env->toplevel();
    ByteArray& a = bytesOf(self);
    ByteArrayCompressor::Algorithm kind;
    uint32_t length = prepareCodec(t, a, algorithm, &kind);
    if (length == 0) return;
    ByteArrayCompressor::Output out;
    // The codec reads the array's bytes and writes to a block of its own, so the array is
    // unchanged until adoptBlock. Its capacity sets the LZMA output's first size and step.
    switch (ByteArrayCompressor::compress(kind, a.readableBytes(), length, a.capacity(), &out)) {
    case ByteArrayCompressor::Status::kOk: break;
    // There is no break because the throw does not return; otherwise control would run on into the
    // default case.
    case ByteArrayCompressor::Status::kNoMemory: t->throwMemoryError(ErrorId::kOutOfMemory);
    default:
        // The encoder gave up: the bytes stay as they were.
        a.position = length;
        return;
    }
    // Output frees nothing by itself, so the block has to be handed to the array right here, with
    // nothing that can throw in between.
    a.adoptBlock(out.block, out.capacity, out.length);
    // The position ends up behind the compressed bytes, whereas _uncompress puts it back at the
    // start.
    a.position = out.length;
}

void ByteArrayObject::_uncompress(MethodEnv* env, ByteArrayObject* self, String* algorithm) {
    Toplevel* t = env->toplevel();
    ByteArray& a = bytesOf(self);
    ByteArrayCompressor::Algorithm kind;
    uint32_t length = prepareCodec(t, a, algorithm, &kind);
    if (length == 0) return;
    if (kind == ByteArrayCompressor::Algorithm::kLzma) {
        // Too short for the header, the array is left as it is with no error, where a broken zlib
        // or deflate stream raises one. The test also guards the size read below, which needs all
        // 13 bytes.
        if (length < ByteArrayCompressor::kLzmaHeaderSize) return;
        // A size beyond 32 bits is reported as lack of memory, not as bad data, and before a codec
        // is started.
        if (ByteArrayCompressor::lzmaDeclaredSize(a.readableBytes()) > 0xFFFFFFFFu) t->throwMemoryError(ErrorId::kOutOfMemory);
    }
    ByteArrayCompressor::Output out;
    switch (ByteArrayCompressor::uncompress(kind, a.readableBytes(), length, a.capacity(), &out)) {
    case ByteArrayCompressor::Status::kOk: break;
    case ByteArrayCompressor::Status::kNoMemory: t->throwMemoryError(ErrorId::kOutOfMemory);
    // Bad data raises an error here, while a failed encode in _compress returns quietly. The array
    // keeps its bytes and its position.
    default: t->throwIOError(ErrorId::kDecompressionFailed);
    }
    a.adoptBlock(out.block, out.capacity, out.length);
    // Reading can start at once with the first uncompressed byte.
    a.position = 0;
}

// ---- atomics and sharing

int32_t ByteArrayObject::atomicCompareAndSwapIntAt(MethodEnv*, ByteArrayObject* self, int32_t byteIndex,
                                                   int32_t expectedValue, int32_t newValue) {
    // The index is passed on as unsigned, so -1 arrives as 4294967295.
    return bytesOf(self).compareAndSwapIntAt(uint32_t(byteIndex), expectedValue, newValue);
}

int32_t ByteArrayObject::atomicCompareAndSwapLength(MethodEnv*, ByteArrayObject* self, int32_t expectedLength,
                                                    int32_t newLength) {
    // Both lengths go in as unsigned, and the answer is cast back to the signed type that script
    // sees.
    return int32_t(bytesOf(self).compareAndSwapLength(uint32_t(expectedLength), uint32_t(newLength)));
}

bool ByteArrayObject::get_shareable(MethodEnv*, ByteArrayObject* self) { return bytesOf(self).isShareable(); }

void ByteArrayObject::set_shareable(MethodEnv* env, ByteArrayObject* self, bool value) {
    // Only turning the flag on is refused when the feature is disabled; setting false goes past
    // this test.
    if (value && env->core()->shareableByteArraysDisabled()) env->toplevel()->throwArgumentError(ErrorId::kShareableUnsupported);
    ByteArray& a = bytesOf(self);
    // Applies to both values: while inNativeUse is set, even assigning false raises the error.
    if (a.inNativeUse) env->toplevel()->throwArgumentError(ErrorId::kSharedByteArrayRefused);
    // A shareable array stays shareable.
    if (value) a.markShareable();
}

}  // namespace corvex
