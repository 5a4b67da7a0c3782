/*
 * Converts script values into telemetry values for sending, and telemetry values back into script
 * values. Outward, CaptureScriptValue turns an atom into a variant, and an identity table shared
 * by the whole capture maps a repeated object to one telemetry value. Arrays, dictionaries and
 * vectors are read at once, but other script objects are read when the writer asks for their
 * members, so the table must outlive the writing of the variant. Inward, RestoreScriptValue walks
 * a variant with a table that plays the same part and keeps new objects from being collected.
 * Getters, setters and constructors may run either way, so such calls are wrapped in
 * catchException.
 */
#include "kestrel/api/TelemetryScriptValues.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmDictionary.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// A Dictionary is sent as one from this file-format version on, before as an object.
constexpr int32_t kDictionaryVersion = 10;

// Texts are cut to fit a block of this many bytes with their terminator.
constexpr size_t kMaxTextBlock = 0xFFFFFFF;

std::string Utf8Of(String* s) {
    std::string text = Utf8Text(s);
    // One byte is kept for the terminator: of a block of 268435455 bytes the text may fill
    // 268435454.
    if (text.size() > kMaxTextBlock - 1) text.resize(kMaxTextBlock - 1);
    return text;
}

// A script property read that may run a getter: a throw reads as undefined.
Atom SafeGet(Toplevel* toplevel, Atom object, String* name) {
    Atom value = undefinedAtom;
    if (catchException(toplevel->core(), [&] { value = toplevel->getpublicproperty(object, name); }))
        value = undefinedAtom;
    return value;
}

// The text a no-argument method of the object answers; empty when it throws.
std::string CallForText(Toplevel* toplevel, Atom object, const char* method) {
    AvmCore* core = toplevel->core();
    String* text = nullptr;
    catchException(core, [&] {
        Atom f = toplevel->getpublicproperty(object, core->internConstantStringLatin1(method));
        // The first atom is the receiver and is not part of the count, so a call without arguments
        // passes 0 and still needs an array of one.
        Atom argv[1] = {object};
        text = core->string(callFunctionJittered(toplevel, f, 0, argv));
    });
    return text ? Utf8Of(text) : std::string();
}

// The class description of a captured object: written inline at every object.
class TlmScriptTraits : public TlmTraits {
public:
    // These traits serve writing only, so making an instance and adding members do nothing.
    TlmObjectValue* CreateInstance(TlmContext*) override { return nullptr; }
    const char* ClassName() const override { return className.c_str(); }
    int32_t MemberCount() const override { return static_cast<int32_t>(memberNames.size()); }
    const char* MemberName(int32_t i) const override {
        return i >= 0 && i < MemberCount() ? memberNames[size_t(i)].c_str() : nullptr;
    }
    bool IsDynamic() const override { return dynamic; }
    bool IsTransient() const override { return true; }
    void AddMember(const char*, uint32_t) override {}

    std::string className;
    std::vector<std::string> memberNames;
    // Runs parallel to memberNames: the same order and length, so that the values written later
    // line up with the names announced.
    std::vector<String*> members;  // interned, for reading the values
    bool dynamic = false;
};

// Walks an object's enumerable dynamic properties, leaving out functions, empty names and
// (for an array's associative part) the indices below the dense part.
class ScriptPropertyIterator : public TlmPropertyIterator {
public:
    ScriptPropertyIterator(ScriptObject* object, TlmIdentityTable* table, uint32_t denseCount = 0)
        : object_(object), table_(table), denseCount_(denseCount) {}

    // Walks another object from its start.
    void Walk(ScriptObject* object) {
        // The index belongs to the object being walked, so changing the object has to reset it as
        // well.
        object_ = object;
        index_ = 0;
    }
    const char* Next() override {
        AvmCore* core = object_->core();
        for (;;) {
            int32_t next = 0;
            String* name = nullptr;
            Atom value = undefinedAtom;
            // Reading the name and the value can run script code. A throw here sets next to 0 and
            // ends the walk, and the properties already returned stay valid.
            if (catchException(core, [&] {
                    next = object_->nextNameIndex(index_);
                    if (next > 0) {
                        Atom n = object_->nextName(next);
                        name = core->string(n);
                        // With a dense count of 3 the integer names 0, 1 and 2 are dropped here,
                        // because the dense part already carries them, while 3 is kept. Clearing
                        // the name makes the test below skip the property.
                        if (atomIsIntptr(n) && atomGetIntptr(n) >= 0 && uint64_t(atomGetIntptr(n)) < denseCount_)
                            name = nullptr;
                        value = object_->nextValue(next);
                    }
                }))
                next = 0;
            if (next <= 0) {
                // Back to the start, so the next call begins a new walk and the same object can be
                // written again.
                index_ = 0;
                return nullptr;
            }
            // Advanced before the filters below, since a skipped property would otherwise be
            // fetched again without end.
            index_ = next;
            if (!name || name->length() == 0 || (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))))
                continue;
            if (denseCount_ && IsDenseIndexName(name)) continue;
            // The returned pointer refers to this member and holds until a later call replaces the
            // name. The value is kept beside it, so WriteCurrent sends the very value that passed
            // the function test instead of reading the property a second time.
            name_ = Utf8Of(name);
            value_ = value;
            return name_.c_str();
        }
    }
    void WriteCurrent(TlmWriter* writer) override { WriteScriptValue(writer, value_, table_); }

private:
    // An index name given as a string ("0"..) below the dense count.
    bool IsDenseIndexName(String* name) const {
        std::string text = Utf8Text(name);
        // Only the canonical spelling of an index counts. With a dense count of 3, "2" is an index
        // and is left out, while "02", "3" and "x" remain ordinary names. Ten digits at most keep
        // n far below the 64-bit limit.
        if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
        uint64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + uint64_t(c - '0');
        }
        return n < denseCount_;
    }

    ScriptObject* object_;
    TlmIdentityTable* table_;
    uint64_t denseCount_;
    int32_t index_ = 0;
    std::string name_;
    Atom value_ = undefinedAtom;
};

// What the registered dynamic-property writer writes for an object: each property set on
// a plain object, which the capture then walks in place of the object itself.
class TlmDynamicPropertyOutput : public ObjectOutput {
public:
    TlmDynamicPropertyOutput(Toplevel* toplevel, ScriptObject* target) : ObjectOutput(toplevel), target_(target) {}
    // Raw bytes have no place in a property list, so only writeDynamicProperty has an effect.
    void write(const void*, uint32_t) override {}
    void writeDynamicProperty(String* name, Atom value) override {
        if (name) toplevel()->setpublicproperty(target_->toAtom(), name, value);
    }

private:
    ScriptObject* target_;
};

// Keeps one script object alive from outside the collected heap.
class HeldObject : public GCRoot {
public:
    HeldObject(GC* gc, ScriptObject* object) : GCRoot(gc, GCRoot::ExactTag()), object(object) {}
    // The holder lives in ordinary memory, which the collector does not search for references, so
    // the object has to be marked from here on each trace.
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(object);
        return false;
    }
    ScriptObject* const object;
};

// Any other script object: its members are read when the writer asks for them.
class TlmScriptObject : public TlmObjectValue {
public:
    // Settles the class name, the member names and whether the object is dynamic, but reads no
    // member value yet. Both the object and the table are kept as plain pointers, so this value
    // may be written only while the table exists.
    TlmScriptObject(ScriptObject* object, TlmIdentityTable* table) : object_(object), table_(table), dynamic_(object, table) {
        Toplevel* toplevel = table->Toplevel();
        AvmCore* core = toplevel->core();
        Traits* traits = object->traits();
        String* alias = toplevel->aliasOfTraits(traits);
        // Such an object has no form the receiver could read back.
        if (ObjectEncodingClasses::isExternalizable(toplevel, traits) && (!alias || alias->length() == 0))
            table->invalid = true;
        if (alias && alias->length() > 0) {
            // With an alias, the layout comes from the class registered under it, not from the
            // object's own traits. If the lookup throws or finds nothing, the layout of the plain
            // Object class is used, although the alias is still sent as the class name.
            traits_.className = Utf8Of(alias);
            ClassClosure* cls = nullptr;
            if (catchException(core, [&] { cls = toplevel->getClassByAlias(alias); }) || !cls)
                cls = toplevel->objectClass();
            traits = cls->ivtable()->traits;
        }
        traits_.dynamic = traits->isDynamic();
        // An externalizable class announces no sealed members, so the list stays empty and
        // WriteSealedMembers then writes nothing.
        if (!ObjectEncodingClasses::isExternalizable(toplevel, traits))
            ObjectOutput::collectSealedNames(core, traits, traits_.members);
        for (String* name : traits_.members) traits_.memberNames.push_back(Utf8Of(name));
    }

    TlmTraits* GetTraits() override { return &traits_; }
    void WriteSealedMembers(TlmWriter* writer) override {
        // One value is written per announced name, in the same order. A getter that throws still
        // yields a value, undefined, because leaving one out would shift all the values after it
        // onto the wrong names.
        for (String* name : traits_.members)
            WriteScriptValue(writer, SafeGet(table_->Toplevel(), object_->toAtom(), name), table_);
    }
    bool ReadSealedMember(TlmReader*, const char*) override { return false; }
    const char* NextDynamicName() override {
        // Put off until the first name is asked for, because choosing may run the movie's
        // dynamic-property writer. The flag makes that happen once, even when the object is
        // written several times.
        if (!walkChosen_) ChooseWalk();
        return dynamic_.Next();
    }
    void WriteDynamicValue(TlmWriter* writer) override { dynamic_.WriteCurrent(writer); }

private:
    // With a dynamic-property writer registered, its properties are the object's; what it
    // wrote before a throw is kept.
    void ChooseWalk() {
        // Set before anything can fail: on the early return below, the walk simply stays on the
        // object itself.
        walkChosen_ = true;
        Toplevel* toplevel = table_->Toplevel();
        AvmCore* core = toplevel->core();
        ScriptObject* written = nullptr;
        if (catchException(core, [&] { written = toplevel->objectClass()->newPlainObject(); }) || !written) return;
        // The walk holds only a plain pointer to the substitute object, so this root has to live
        // as long as the telemetry value does.
        written_ = std::make_unique<HeldObject>(core->getGC(), written);
        TlmDynamicPropertyOutput output(toplevel, written);
        bool registered = false;
        const Exception* thrown = catchException(
            core, [&] { registered = ObjectEncodingClasses::callDynamicPropertyWriter(toplevel, object_, &output); });
        // Without a registered writer and without a throw, the iterator keeps walking the original
        // object.
        if (registered || thrown) dynamic_.Walk(written);
    }

    ScriptObject* object_;
    TlmIdentityTable* table_;
    TlmScriptTraits traits_;
    ScriptPropertyIterator dynamic_;
    bool walkChosen_ = false;
    std::unique_ptr<HeldObject> written_;
};

// A class the player may not define is looked for without raising anything.
ClassClosure* FindClass(PlayerToplevel* toplevel, const char* className) {
    ClassClosure* cls = nullptr;
    if (catchException(toplevel->core(), [&] { cls = toplevel->findClassByName(className); })) return nullptr;
    return cls;
}

bool IsInstance(PlayerToplevel* toplevel, Atom value, const char* className) {
    return IsInstanceOfClass(value, FindClass(toplevel, className));
}

// An array: its leading present elements up to the first function as the dense part, every
// other enumerable property as pairs.
TlmArray* CaptureArray(ArrayObject* array, TlmIdentityTable* table) {
    auto* captured = new TlmArray(nullptr, true);
    // This reference belongs to the function and goes to the caller, who releases it once the
    // variant has the value. The table takes its own in Enter.
    TlmValue::Retain(captured);
    table->Enter(array->toAtom(), captured);
    // Marked as under construction until all elements are in. An element that leads back to this
    // array is then captured as null, where the table would otherwise hand out the half-filled
    // array.
    table->building.insert(array->toAtom());
    const uint32_t length = array->getLength();
    uint32_t dense = 0;
    // Stops at the first hole or function. For 5, 6, a hole, 8 the dense count is 2, and 8 goes
    // out as the pair "3". For 5, a function, 7 it is 1, the function is dropped by the iterator,
    // and 7 goes out as the pair "2".
    while (dense < length && array->hasUintProperty(dense)) {
        Atom v = array->getUintProperty(dense);
        if (isObjectAtom(v) && isFunction(static_cast<ScriptObject*>(atomPtr(v)))) break;
        dense++;
    }
    // Given the dense count, the iterator leaves out exactly the indices that the loop below
    // writes, so no element is sent twice.
    ScriptPropertyIterator pairs(array, table, dense);
    captured->AppendPairs(&pairs);
    for (uint32_t i = 0; i < dense; i++) WriteScriptValue(captured->DenseStream(), array->getUintProperty(i), table);
    table->building.erase(array->toAtom());
    return captured;
}

// A Dictionary: each key and value captured; an integer key as its decimal text.
TlmDictionary* CaptureDictionary(ScriptObject* dictionary, TlmIdentityTable* table) {
    AvmCore* core = dictionary->core();
    auto* captured = new TlmDictionary(0, false);
    TlmValue::Retain(captured);
    table->Enter(dictionary->toAtom(), captured);
    table->building.insert(dictionary->toAtom());
    // A throw ends the loop as the end of the entries does, and the pairs captured up to then are
    // kept. Unlike the property walk, a function is not skipped here: it is captured as null.
    for (int32_t index = 0;;) {
        Atom key = undefinedAtom, value = undefinedAtom;
        if (catchException(core,
                           [&] {
                               index = dictionary->nextNameIndex(index);
                               if (index > 0) {
                                   key = dictionary->nextName(index);
                                   value = dictionary->nextValue(index);
                               }
                           }) ||
            index <= 0)
            break;
        // The key 5 becomes the text "5". This is also what lets it be restored, since
        // RestoreDictionary takes string and object keys but no numbers.
        if (atomIsIntptr(key)) key = core->string(key)->toAtom();
        std::unique_ptr<TlmVariant> k(CaptureScriptValue(key, table));
        std::unique_ptr<TlmVariant> v(CaptureScriptValue(value, table));
        captured->Set(*k, *v);
    }
    table->building.erase(dictionary->toAtom());
    return captured;
}

// A Vector: numbers copied; other elements each in a one-value holder.
TlmValue* CaptureVector(TypedVectorObject* vector, TlmIdentityTable* table, int32_t* marker) {
    const uint32_t length = vector->getLength();
    const bool fixed = vector->isFixed();
    // The stored element type follows from what the converter returns, so one loop serves all
    // three numeric kinds.
    auto numbers = [&](auto convert) {
        std::vector<decltype(convert(Atom()))> elements;
        elements.reserve(length);
        for (uint32_t i = 0; i < length; i++) elements.push_back(convert(vector->elementAtom(i)));
        return elements;
    };
    TlmValue* made = nullptr;
    // The numeric kinds need no under-construction mark, because a number cannot lead back to the
    // vector.
    if (dynamic_cast<IntVectorObject*>(vector)) {
        made = new TlmIntVector(numbers([](Atom a) { return AvmCore::integer(a); }), fixed);
        *marker = tlm::kIntVector;
    } else if (dynamic_cast<UIntVectorObject*>(vector)) {
        made = new TlmUintVector(numbers([](Atom a) { return AvmCore::toUInt32(a); }), fixed);
        *marker = tlm::kUintVector;
    } else if (dynamic_cast<DoubleVectorObject*>(vector)) {
        made = new TlmDoubleVector(numbers([](Atom a) { return AvmCore::number(a); }), fixed);
        *marker = tlm::kDoubleVector;
    }
    if (made) {
        TlmValue::Retain(made);
        table->Enter(vector->toAtom(), made);
        return made;
    }
    // The element class's alias names the type; "*" and none leave it out.
    std::string type;
    if (Traits* t = vector->vectorClass() ? vector->vectorClass()->typeTraits() : nullptr)
        type = Utf8Of(table->Toplevel()->aliasOfTraits(t));
    if (type == "*") type.clear();
    auto* captured = new TlmObjectVector(type, fixed);
    TlmValue::Retain(captured);
    table->Enter(vector->toAtom(), captured);
    table->building.insert(vector->toAtom());
    for (uint32_t i = 0; i < length; i++) {
        // Each element gets a stream of its own holding a single variant. RestoreObjectVector
        // depends on this: it rewinds each holder and reads one value from it.
        auto* holder = new TlmArray(nullptr, false);
        TlmValue::Retain(holder);
        WriteScriptValue(holder->DenseStream(), vector->elementAtom(i), table);
        captured->elements.push_back(holder);
    }
    table->building.erase(vector->toAtom());
    *marker = tlm::kObjectVector;
    return captured;
}

}  // namespace

// Drops the table's references only. A value that others still refer to lives on, but a script
// object value must not be written after this, because it still points to the table.
TlmIdentityTable::~TlmIdentityTable() {
    for (auto& entry : values_) TlmValue::Release(entry.second);
}

TlmValue* TlmIdentityTable::Find(Atom object) const {
    auto it = values_.find(object);
    return it == values_.end() ? nullptr : it->second;
}

void TlmIdentityTable::Enter(Atom object, TlmValue* value) {
    // The table's own reference keeps the value, and with it its identity, after the variant that
    // first carried it is gone. An object is to be entered once, after Find has missed, since a
    // second entry would overwrite the pointer without releasing it.
    TlmValue::Retain(value);
    values_[object] = value;
}

// Gives a new variant that the caller owns, and never a null pointer. The same table must be
// passed for all parts of one value, or shared objects would be captured separately.
TlmVariant* CaptureScriptValue(Atom value, TlmIdentityTable* table) {
    auto variant = std::make_unique<TlmVariant>();
    // Null is the starting state, so each early return below sends null: for a null string, an
    // atom kind without a case, a function, a movie clip or a container met inside itself.
    variant->Set(tlm::kNull, nullptr, false);
    PlayerToplevel* toplevel = table->Toplevel();
    switch (atomKind(value)) {
    case kBooleanType:
        variant->SetBool(value == trueAtom);
        return variant.release();
    case kIntptrType: {
        // Integer atoms can be wider than the 32 bits the telemetry integer has. 2147483647 is
        // sent as an integer, 2147483648 as a double.
        const int64_t i = atomGetIntptr(value);
        if (i >= INT32_MIN && i <= INT32_MAX)
            variant->SetInt(int32_t(i));
        else
            variant->SetDouble(double(i));
        return variant.release();
    }
    case kDoubleType:
        variant->SetDouble(atomGetDouble(value));
        return variant.release();
    case kStringType:
        if (!isNull(value)) variant->SetText(Utf8Of(static_cast<String*>(atomPtr(value))).c_str());
        return variant.release();
    case kObjectType:
        break;
    default:
        return variant.release();
    }
    if (!isObjectAtom(value)) return variant.release();
    auto* object = static_cast<ScriptObject*>(atomPtr(value));
    if (isFunction(object) || IsInstance(toplevel, value, "kestrel.display.MovieClip")) return variant.release();
    // An array inside itself: its stream cannot be written into itself.
    if (table->building.count(value)) return variant.release();
    // An object met before gets the same telemetry value again, so two references to one object
    // stay one object. The table does not store the marker, so it is found from the value's type.
    // What matches none of the types is a captured script object and keeps the object marker.
    if (TlmValue* seen = table->Find(value)) {
        int32_t marker = tlm::kObject;
        if (dynamic_cast<TlmArray*>(seen)) marker = tlm::kArray;
        else if (dynamic_cast<TlmDate*>(seen)) marker = tlm::kDate;
        else if (dynamic_cast<TlmByteArray*>(seen)) marker = tlm::kByteArray;
        else if (auto* xml = dynamic_cast<TlmXml*>(seen)) marker = xml->document ? tlm::kXmlDoc : tlm::kXml;
        else if (dynamic_cast<TlmDictionary*>(seen))
            marker = tlm::kDictionary;
        else if (dynamic_cast<TlmIntVector*>(seen))
            marker = tlm::kIntVector;
        else if (dynamic_cast<TlmUintVector*>(seen))
            marker = tlm::kUintVector;
        else if (dynamic_cast<TlmDoubleVector*>(seen))
            marker = tlm::kDoubleVector;
        else if (dynamic_cast<TlmObjectVector*>(seen))
            marker = tlm::kObjectVector;
        variant->SetValue(marker, seen);
        return variant.release();
    }
    int32_t marker = tlm::kObject;
    TlmValue* made = nullptr;
    // The more specific kinds have to be tested before the last branch, which takes any object. An
    // XMLList is kept out of the XML case and so continues through the later tests.
    if (IsInstance(toplevel, value, "kestrel.xml.XMLDocument")) {
        made = new TlmXml(CallForText(toplevel, value, "toString"), true);
        marker = tlm::kXmlDoc;
    } else if (isXMLOrXMLList(value) && !isXMLList(value)) {
        String* text = nullptr;
        catchException(toplevel->core(), [&] { text = static_cast<XMLObject*>(object)->toXMLString(); });
        made = new TlmXml(text ? Utf8Of(text) : std::string(), false);
        marker = tlm::kXml;
    } else if (IsInstance(toplevel, value, "Date")) {
        made = new TlmDate(static_cast<DateObject*>(object)->valueOf());
        marker = tlm::kDate;
    } else if (IsInstance(toplevel, value, "Array")) {
        made = CaptureArray(static_cast<ArrayObject*>(object), table);
        variant->SetValue(tlm::kArray, made);
        // Ends the reference taken in CaptureArray. The table still holds its own.
        TlmValue::Release(made);
        return variant.release();
    } else if (table->MovieVersion() >= kDictionaryVersion && IsInstance(toplevel, value, "kestrel.utils.Dictionary")) {
        made = CaptureDictionary(object, table);
        variant->SetValue(tlm::kDictionary, made);
        TlmValue::Release(made);
        return variant.release();
    } else if (auto* vector = dynamic_cast<TypedVectorObject*>(object)) {
        made = CaptureVector(vector, table, &marker);
        variant->SetValue(marker, made);
        TlmValue::Release(made);
        return variant.release();
    } else if (IsInstanceOfClass(value, toplevel->builtinClass(Toplevel::kByteArrayClass))) {
        ByteArray& bytes = static_cast<ByteArrayObject*>(object)->byteArray();
        auto* copy = new TlmByteArray(nullptr);
        // The bytes are copied now, so later changes by the script do not show in what is sent. An
        // array without readable bytes gives an empty copy.
        if (const uint8_t* data = bytes.readableBytes()) copy->Write(data, bytes.getLength());
        made = copy;
        marker = tlm::kByteArray;
    } else {
        made = new TlmScriptObject(object, table);
    }
    // The containers that returned above entered themselves before reading their contents. For a
    // script object this entry is early enough, as its members are read only when it is written: a
    // member that refers back to the object then finds this entry instead of starting another
    // capture.
    table->Enter(value, made);
    variant->SetValue(marker, made);
    return variant.release();
}

void WriteScriptValue(TlmWriter* writer, Atom value, TlmIdentityTable* table) {
    // The variant goes away after the write, while the objects it referred to stay in the table
    // for later references.
    std::unique_ptr<TlmVariant> variant(CaptureScriptValue(value, table));
    writer->WriteVariant(variant.get());
}

namespace {

// Telemetry values met before, and the script values made for them; the made objects are
// kept alive until the whole value is restored.
class RestoreTable : public GCRoot {
public:
    explicit RestoreTable(PlayerToplevel* t) : GCRoot(t->core()->getGC(), GCRoot::ExactTag()), toplevel(t) {}
    bool gcTrace(GC* gc, size_t) override {
        // Only object atoms are marked, since a failed construction is entered as undefined.
        for (auto& entry : made)
            if (isObjectAtom(entry.second)) gc->markItem(atomPtr(entry.second));
        return false;
    }
    PlayerToplevel* toplevel;
    std::unordered_map<const TlmValue*, Atom> made;
};

Atom Restore(const TlmVariant* v, RestoreTable& table);

// A property set that may run a setter: a throw skips the property.
void SafeSet(Toplevel* toplevel, Atom object, const char* name, Atom value) {
    AvmCore* core = toplevel->core();
    catchException(core, [&] { toplevel->setpublicproperty(object, core->internStringUTF8(name), value); });
}

Atom Construct(ClassClosure* cls, int32_t argc, Atom* argv) {
    Atom made = undefinedAtom;
    // A missing class and a throwing constructor look the same to the caller: both give undefined.
    if (!cls || catchException(cls->core(), [&] { made = cls->construct(argc, argv); })) return undefinedAtom;
    return made;
}

// An object made from a telemetry value, entered before its contents are restored.
Atom Made(RestoreTable& table, const TlmValue* value, Atom object) {
    // Because the entry comes before the contents, an element that refers back to its container
    // gets the object under construction, and the recursion ends.
    table.made[value] = object;
    return object;
}

// ECMAScript's TimeClip.
double TimeClip(double t) {
    // The limit is 100 million days on either side of the epoch, in milliseconds, and is itself
    // allowed. Adding 0.0 turns a negative zero into a positive one: -0.5 truncates to -0.0 and
    // comes out as 0.
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return std::nan("");
    return std::trunc(t) + 0.0;
}

Atom RestoreArray(TlmArray* array, RestoreTable& table) {
    Toplevel* toplevel = table.toplevel;
    auto* cls = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = cls->newArray(array->DenseCount());
    const Atom self = Made(table, array, out->toAtom());
    TlmByteArray* dense = array->DenseStream();
    // The stream has one shared read position, so reading has to start with a rewind whatever was
    // done with the stream before.
    dense->Rewind();
    for (uint32_t i = 0; i < array->DenseCount(); i++) {
        TlmVariant v;
        if (!dense->ReadVariant(&v)) return self;  // the rest is lost with the read
        const Atom element = Restore(&v, table);
        // An element that cannot be set is skipped, and the loop goes on with the next one.
        catchException(toplevel->core(), [&] { out->setUintProperty(i, element); });
    }
    // The pairs a decoded array holds were written by the decoder, not counted as appended:
    // whether there are any is whether the stream has bytes.
    TlmByteArray* pairs = array->AssociativeStream();
    if (pairs->Length() == 0) return self;
    pairs->Rewind();
    while (const char* key = array->NextKey()) {
        // Copied before the stream is read on, so the name does not depend on the array's buffer
        // while the value is restored.
        const std::string name = key;
        TlmVariant v;
        if (!pairs->ReadVariant(&v)) break;
        SafeSet(toplevel, self, name.c_str(), Restore(&v, table));
    }
    // Left at the start, so the pairs can be walked again.
    pairs->Rewind();
    return self;
}

Atom RestoreObject(TlmObjectValue* value, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    AvmCore* core = toplevel->core();
    TlmTraits* traits = value->GetTraits();
    const char* className = traits ? traits->ClassName() : "";
    // An alias not registered in this world gives a plain Object.
    ClassClosure* cls = className && *className ? toplevel->classByAlias(core->internStringUTF8(className))
                                                : toplevel->objectClass();
    Atom argv[1] = {nullObjectAtom};
    Atom self = Construct(cls, 0, argv);
    // Covers an unknown alias as well as a constructor that throws, for example because it needs
    // arguments. The properties are then set on a plain Object.
    if (!isObjectAtom(self)) self = Construct(toplevel->objectClass(), 0, argv);
    Made(table, value, self);
    auto* object = dynamic_cast<TlmObject*>(value);
    // Only this type has stored members to read. Any other object value comes back as a new
    // instance without contents.
    if (!object || !traits) return self;
    // A member without a stored value is left as the constructor set it. A name the class does not
    // accept throws in the setter and is skipped.
    for (int32_t i = 0; i < traits->MemberCount(); i++)
        if (const TlmVariant* member = object->Sealed(i)) SafeSet(toplevel, self, traits->MemberName(i), Restore(member, table));
    for (int32_t i = 0; i < object->DynamicCount(); i++)
        SafeSet(toplevel, self, object->DynamicName(i).c_str(), Restore(object->Dynamic(i), table));
    return self;
}

// XML text as a new (not interned) string, malformed UTF-8 taken leniently.
Atom RestoreXml(const TlmXml* xml, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    Atom argv[2] = {nullObjectAtom, toplevel->core()->newStringUTF8(xml->text.c_str())->toAtom()};
    // A player without the older document class reads a document as XML.
    ClassClosure* cls = xml->document ? FindClass(toplevel, "kestrel.xml.XMLDocument") : nullptr;
    if (!cls) cls = toplevel->builtinClass(Toplevel::kXMLClass);
    // Text that the constructor rejects gives undefined, and that is entered too, so later
    // references to it give the same.
    return Made(table, xml, Construct(cls, 1, argv));
}

Atom RestoreBytes(TlmByteArray* bytes, RestoreTable& table) {
    Atom argv[1] = {nullObjectAtom};
    const Atom made = Made(table, bytes, Construct(table.toplevel->builtinClass(Toplevel::kByteArrayClass), 0, argv));
    if (!isObjectAtom(made)) return made;
    ByteArray& out = static_cast<ByteArrayObject*>(atomPtr(made))->byteArray();
    catchException(table.toplevel->core(), [&] {
        if (bytes->Length()) out.write(bytes->Data(), bytes->Length());
        // Writing moves the position to the end. It is set back so that the script reads from the
        // first byte.
        out.position = 0;
    });
    return made;
}

TypedVectorClass* VectorClassOf(PlayerToplevel* toplevel, int32_t number) {
    return static_cast<TypedVectorClass*>(toplevel->builtinClass(number));
}

// A vector of numbers: its length and fixed mark, and elements past the stored ones at 0.
template <typename T>
Atom RestoreNumbers(const TlmTypedVector<T>* v, int32_t classNumber, RestoreTable& table) {
    AvmCore* core = table.toplevel->core();
    TypedVectorObject* out = VectorClassOf(table.toplevel, classNumber)->createVector(uint32_t(v->elements.size()));
    Made(table, v, out->toAtom());
    // Passing through double loses nothing, since it represents every 32-bit integer exactly: the
    // unsigned value 4294967295 arrives unchanged.
    for (uint32_t i = 0; i < v->elements.size(); i++)
        out->storeConverted(i, core->doubleToAtom(double(v->elements[i])));
    out->setFixed(v->fixed);
    return out->toAtom();
}

Atom RestoreObjectVector(const TlmObjectVector* v, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    AvmCore* core = toplevel->core();
    // Stays null when the type has no name, when it is "*", and when looking up the alias throws.
    ClassClosure* element = nullptr;
    if (!v->typeName.empty() && v->typeName != "*") {
        String* alias = core->internStringUTF8(v->typeName.c_str());
        catchException(core, [&] { element = toplevel->getClassByAlias(alias); });
    }
    auto* vectors = static_cast<VectorClass*>(toplevel->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* out = nullptr;
    if (catchException(core, [&] { out = vectors->newVector(element, uint32_t(v->elements.size())); }) || !out)
        return undefinedAtom;
    Made(table, v, out->toAtom());
    for (uint32_t i = 0; i < v->elements.size(); i++) {
        TlmVariant held;
        // A missing or unreadable element leaves its slot at the default and the loop goes on.
        // RestoreArray has to stop in that case, because its elements share one stream, while here
        // each has its own.
        if (!v->elements[i]) continue;
        TlmByteArray* stream = v->elements[i]->DenseStream();
        stream->Rewind();
        if (!stream->ReadVariant(&held)) continue;
        const Atom value = Restore(&held, table);
        // An element of another type than the vector's stays at its default.
        catchException(core, [&] { out->storeConverted(i, value); });
    }
    out->setFixed(v->fixed);
    return out->toAtom();
}

// The dictionary's pairs re-read from a scratch stream; a string key is interned, a key
// that is neither a string nor an object leaves its pair out.
Atom RestoreDictionary(TlmDictionary* dictionary, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    AvmCore* core = toplevel->core();
    Atom argv[2] = {nullObjectAtom, falseAtom};
    const Atom made = Made(table, dictionary, Construct(FindClass(toplevel, "kestrel.utils.Dictionary"), 1, argv));
    if (!isObjectAtom(made)) return made;
    // Serves only as the owner of a stream: the entries are written into it and read back as
    // variants in turn, key before value. The reference taken here is released after the loop.
    auto* scratch = new TlmArray(nullptr, false);
    TlmValue::Retain(scratch);
    TlmByteArray* pairs = scratch->DenseStream();
    dictionary->WriteEntries(pairs);
    pairs->Rewind();
    for (int32_t i = 0; i < dictionary->EntryCount(); i++) {
        TlmVariant k, v;
        if (!pairs->ReadVariant(&k) || !pairs->ReadVariant(&v)) continue;
        // Keys are restored through the same table as values, so an object used as a key and also
        // found elsewhere in the value is one script object.
        Atom key = Restore(&k, table);
        const Atom value = Restore(&v, table);
        if (atomKind(key) == kStringType && !isNull(key))
            key = core->internString(static_cast<String*>(atomPtr(key)))->toAtom();
        else if (!isObjectAtom(key))
            continue;
        // A pair that cannot be set is lost alone, and the others still go in.
        catchException(core, [&] { static_cast<ScriptObject*>(atomPtr(made))->setAtomProperty(key, value); });
    }
    TlmValue::Release(scratch);
    return made;
}

Atom Restore(const TlmVariant* v, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    AvmCore* core = toplevel->core();
    if (v->IsComplex()) {
        // Looked up by the address of the telemetry value: two variants that point to the same
        // value give the same script object, which keeps shared and circular references intact.
        auto it = table.made.find(v->value);
        if (it != table.made.end()) return it->second;
    }
    switch (v->marker) {
    case tlm::kNull:
        return nullObjectAtom;
    case tlm::kFalse:
    case tlm::kTrue:
        return v->marker == tlm::kTrue ? trueAtom : falseAtom;
    case tlm::kInteger:
        return core->intToAtom(v->i);
    case tlm::kDouble:
        return core->doubleToAtom(v->d);
    case tlm::kString: {
        String* s = v->text ? core->internStringUTF8(v->text, -1, false, true) : nullptr;
        return s ? s->toAtom() : nullObjectAtom;
    }
    case tlm::kXmlDoc:
    case tlm::kXml:
        return RestoreXml(static_cast<TlmXml*>(v->value), table);
    case tlm::kDate: {
        // The time is clipped first, so a value outside the date range reaches the constructor as
        // NaN.
        Atom argv[2] = {nullObjectAtom, core->doubleToAtom(TimeClip(static_cast<TlmDate*>(v->value)->milliseconds))};
        return Made(table, v->value, Construct(FindClass(toplevel, "Date"), 1, argv));
    }
    case tlm::kArray:
        return RestoreArray(static_cast<TlmArray*>(v->value), table);
    case tlm::kObject:
        return RestoreObject(static_cast<TlmObjectValue*>(v->value), table);
    case tlm::kByteArray:
        return RestoreBytes(static_cast<TlmByteArray*>(v->value), table);
    case tlm::kIntVector:
        return RestoreNumbers(static_cast<TlmIntVector*>(v->value), ObjectEncodingClasses::kIntVectorClass, table);
    case tlm::kUintVector:
        return RestoreNumbers(static_cast<TlmUintVector*>(v->value), ObjectEncodingClasses::kUIntVectorClass, table);
    case tlm::kDoubleVector:
        return RestoreNumbers(static_cast<TlmDoubleVector*>(v->value), ObjectEncodingClasses::kDoubleVectorClass,
                              table);
    case tlm::kObjectVector:
        return RestoreObjectVector(static_cast<TlmObjectVector*>(v->value), table);
    case tlm::kDictionary:
        return RestoreDictionary(static_cast<TlmDictionary*>(v->value), table);
    default:
        // A marker without a case gives undefined, which a caller can tell from a sent null.
        return undefinedAtom;
    }
}

}  // namespace

Atom RestoreScriptValue(const TlmVariant* value, PlayerToplevel* toplevel) {
    RestoreTable table(toplevel);
    // A script error leaves by a long jump, which must not pass the table.
    Atom restored = undefinedAtom;
    if (catchException(toplevel->core(), [&] { restored = Restore(value, table); })) return undefinedAtom;
    // The table stops protecting the new objects when it goes out of scope here, so the caller has
    // to keep the result reachable.
    return restored;
}

}  // namespace kestrel_api
