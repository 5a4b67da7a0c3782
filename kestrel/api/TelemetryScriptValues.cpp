#include "kestrel/api/TelemetryScriptValues.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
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
#include "vm/core/CatchException.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Texts are cut to fit a block of this many bytes with their terminator.
constexpr size_t kMaxTextBlock = 0xFFFFFFF;

std::string Utf8Of(String* s) {
    std::string text = Utf8Text(s);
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
        Atom argv[1] = {object};
        text = core->string(callFunctionJittered(toplevel, f, 0, argv));
    });
    return text ? Utf8Of(text) : std::string();
}

// The class description of a captured object: written inline at every object.
class TlmScriptTraits : public TlmTraits {
public:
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
    std::vector<String*> members;  // interned, for reading the values
    bool dynamic = false;
};

// Walks an object's enumerable dynamic properties, leaving out functions, empty names and
// (for an array's associative part) the indices below the dense part.
class ScriptPropertyIterator : public TlmPropertyIterator {
public:
    ScriptPropertyIterator(ScriptObject* object, TlmIdentityTable* table, uint32_t denseCount = 0)
        : object_(object), table_(table), denseCount_(denseCount) {}

    const char* Next() override {
        AvmCore* core = object_->core();
        for (;;) {
            int32_t next = 0;
            String* name = nullptr;
            Atom value = undefinedAtom;
            if (catchException(core, [&] {
                    next = object_->nextNameIndex(index_);
                    if (next > 0) {
                        Atom n = object_->nextName(next);
                        name = core->string(n);
                        if (atomIsIntptr(n) && atomGetIntptr(n) >= 0 && uint64_t(atomGetIntptr(n)) < denseCount_)
                            name = nullptr;
                        value = object_->nextValue(next);
                    }
                }))
                next = 0;
            if (next <= 0) {
                index_ = 0;
                return nullptr;
            }
            index_ = next;
            if (!name || name->length() == 0 || (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))))
                continue;
            if (denseCount_ && IsDenseIndexName(name)) continue;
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

// Any other script object: its members are read when the writer asks for them.
class TlmScriptObject : public TlmObjectValue {
public:
    TlmScriptObject(ScriptObject* object, TlmIdentityTable* table) : object_(object), table_(table), dynamic_(object, table) {
        Toplevel* toplevel = table->Toplevel();
        AvmCore* core = toplevel->core();
        Traits* traits = object->traits();
        String* alias = toplevel->aliasOfTraits(traits);
        if (alias && alias->length() > 0) {
            traits_.className = Utf8Of(alias);
            ClassClosure* cls = nullptr;
            if (catchException(core, [&] { cls = toplevel->getClassByAlias(alias); }) || !cls)
                cls = toplevel->objectClass();
            traits = cls->ivtable()->traits;
        }
        traits_.dynamic = traits->isDynamic();
        if (!ObjectEncodingClasses::isExternalizable(toplevel, traits))
            ObjectOutput::collectSealedNames(core, traits, traits_.members);
        for (String* name : traits_.members) traits_.memberNames.push_back(Utf8Of(name));
    }

    TlmTraits* GetTraits() override { return &traits_; }
    void WriteSealedMembers(TlmWriter* writer) override {
        for (String* name : traits_.members)
            WriteScriptValue(writer, SafeGet(table_->Toplevel(), object_->toAtom(), name), table_);
    }
    bool ReadSealedMember(TlmReader*, const char*) override { return false; }
    const char* NextDynamicName() override { return dynamic_.Next(); }
    void WriteDynamicValue(TlmWriter* writer) override { dynamic_.WriteCurrent(writer); }

private:
    ScriptObject* object_;
    TlmIdentityTable* table_;
    TlmScriptTraits traits_;
    ScriptPropertyIterator dynamic_;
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
    TlmValue::Retain(captured);
    table->Enter(array->toAtom(), captured);
    table->building.insert(array->toAtom());
    const uint32_t length = array->getLength();
    uint32_t dense = 0;
    while (dense < length && array->hasUintProperty(dense)) {
        Atom v = array->getUintProperty(dense);
        if (isObjectAtom(v) && isFunction(static_cast<ScriptObject*>(atomPtr(v)))) break;
        dense++;
    }
    ScriptPropertyIterator pairs(array, table, dense);
    captured->AppendPairs(&pairs);
    for (uint32_t i = 0; i < dense; i++) WriteScriptValue(captured->DenseStream(), array->getUintProperty(i), table);
    table->building.erase(array->toAtom());
    return captured;
}

}  // namespace

TlmIdentityTable::~TlmIdentityTable() {
    for (auto& entry : values_) TlmValue::Release(entry.second);
}

TlmValue* TlmIdentityTable::Find(Atom object) const {
    auto it = values_.find(object);
    return it == values_.end() ? nullptr : it->second;
}

void TlmIdentityTable::Enter(Atom object, TlmValue* value) {
    TlmValue::Retain(value);
    values_[object] = value;
}

TlmVariant* CaptureScriptValue(Atom value, TlmIdentityTable* table) {
    auto variant = std::make_unique<TlmVariant>();
    variant->Set(tlm::kNull, nullptr, false);
    PlayerToplevel* toplevel = table->Toplevel();
    switch (atomKind(value)) {
    case kBooleanType:
        variant->SetBool(value == trueAtom);
        return variant.release();
    case kIntptrType: {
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
    if (TlmValue* seen = table->Find(value)) {
        int32_t marker = tlm::kObject;
        if (dynamic_cast<TlmArray*>(seen)) marker = tlm::kArray;
        else if (dynamic_cast<TlmDate*>(seen)) marker = tlm::kDate;
        else if (dynamic_cast<TlmByteArray*>(seen)) marker = tlm::kByteArray;
        else if (auto* xml = dynamic_cast<TlmXml*>(seen)) marker = xml->document ? tlm::kXmlDoc : tlm::kXml;
        variant->SetValue(marker, seen);
        return variant.release();
    }
    int32_t marker = tlm::kObject;
    TlmValue* made = nullptr;
    if (IsInstance(toplevel, value, "kestrel.xml.XMLDocument")) {
        made = new TlmXml(CallForText(toplevel, value, "toString"), true);
        marker = tlm::kXmlDoc;
    } else if (isXMLOrXMLList(value) && !isXMLList(value)) {
        made = new TlmXml(CallForText(toplevel, value, "toXMLString"), false);
        marker = tlm::kXml;
    } else if (IsInstance(toplevel, value, "Date")) {
        made = new TlmDate(static_cast<DateObject*>(object)->valueOf());
        marker = tlm::kDate;
    } else if (IsInstance(toplevel, value, "Array")) {
        made = CaptureArray(static_cast<ArrayObject*>(object), table);
        variant->SetValue(tlm::kArray, made);
        TlmValue::Release(made);
        return variant.release();
    } else if (IsInstanceOfClass(value, toplevel->builtinClass(Toplevel::kByteArrayClass))) {
        ByteArray& bytes = static_cast<ByteArrayObject*>(object)->byteArray();
        auto* copy = new TlmByteArray(nullptr);
        if (const uint8_t* data = bytes.readableBytes()) copy->Write(data, bytes.getLength());
        made = copy;
        marker = tlm::kByteArray;
    } else {
        made = new TlmScriptObject(object, table);
    }
    table->Enter(value, made);
    variant->SetValue(marker, made);
    return variant.release();
}

void WriteScriptValue(TlmWriter* writer, Atom value, TlmIdentityTable* table) {
    std::unique_ptr<TlmVariant> variant(CaptureScriptValue(value, table));
    writer->WriteVariant(variant.get());
}

namespace {

// Telemetry values met before, and the script values made for them.
struct RestoreTable {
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
    if (!cls || catchException(cls->core(), [&] { made = cls->construct(argc, argv); })) return undefinedAtom;
    return made;
}

// ECMAScript's TimeClip.
double TimeClip(double t) {
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return std::nan("");
    return std::trunc(t) + 0.0;
}

Atom RestoreArray(TlmArray* array, RestoreTable& table) {
    Toplevel* toplevel = table.toplevel;
    auto* cls = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = cls->newArray(array->DenseCount());
    const Atom self = out->toAtom();
    table.made[array] = self;
    TlmByteArray* dense = array->DenseStream();
    dense->Rewind();
    for (uint32_t i = 0; i < array->DenseCount(); i++) {
        TlmVariant v;
        if (!dense->ReadVariant(&v)) return self;  // the rest is lost with the read
        const Atom element = Restore(&v, table);
        catchException(toplevel->core(), [&] { out->setUintProperty(i, element); });
    }
    if (array->PairCount() == 0) return self;
    TlmByteArray* pairs = array->AssociativeStream();
    pairs->Rewind();
    while (const char* key = array->NextKey()) {
        const std::string name = key;
        TlmVariant v;
        if (!pairs->ReadVariant(&v)) break;
        SafeSet(toplevel, self, name.c_str(), Restore(&v, table));
    }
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
    if (!isObjectAtom(self)) self = Construct(toplevel->objectClass(), 0, argv);
    table.made[value] = self;
    auto* object = dynamic_cast<TlmObject*>(value);
    if (!object || !traits) return self;
    for (int32_t i = 0; i < traits->MemberCount(); i++)
        if (const TlmVariant* member = object->Sealed(i)) SafeSet(toplevel, self, traits->MemberName(i), Restore(member, table));
    for (int32_t i = 0; i < object->DynamicCount(); i++)
        SafeSet(toplevel, self, object->DynamicName(i).c_str(), Restore(object->Dynamic(i), table));
    return self;
}

Atom Restore(const TlmVariant* v, RestoreTable& table) {
    PlayerToplevel* toplevel = table.toplevel;
    AvmCore* core = toplevel->core();
    if (v->IsComplex()) {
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
    case tlm::kDate: {
        Atom argv[2] = {nullObjectAtom, core->doubleToAtom(TimeClip(static_cast<TlmDate*>(v->value)->milliseconds))};
        const Atom date = Construct(FindClass(toplevel, "Date"), 1, argv);
        table.made[v->value] = date;
        return date;
    }
    case tlm::kArray:
        return RestoreArray(static_cast<TlmArray*>(v->value), table);
    case tlm::kObject:
        return RestoreObject(static_cast<TlmObjectValue*>(v->value), table);
    default:
        return undefinedAtom;
    }
}

}  // namespace

Atom RestoreScriptValue(const TlmVariant* value, PlayerToplevel* toplevel) {
    RestoreTable table{toplevel, {}};
    return Restore(value, table);
}

}  // namespace kestrel_api
