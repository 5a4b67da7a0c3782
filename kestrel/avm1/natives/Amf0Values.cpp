#include "kestrel/avm1/natives/Amf0Values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "vm/builtins/AmfFormat.h"

namespace avm1 {
namespace amf0 {

namespace {

using corvex::kAmf0Boolean;
using corvex::kAmf0Date;
using corvex::kAmf0EcmaArray;
using corvex::kAmf0LongString;
using corvex::kAmf0MovieClip;
using corvex::kAmf0SwitchToAmf3;
using corvex::kAmf0Null;
using corvex::kAmf0Number;
using corvex::kAmf0Object;
using corvex::kAmf0ObjectEnd;
using corvex::kAmf0Reference;
using corvex::kAmf0StrictArray;
using corvex::kAmf0String;
using corvex::kAmf0TypedObject;
using corvex::kAmf0Undefined;
using corvex::kAmf0Unsupported;
using corvex::kAmf0XMLDocument;

// Nesting deeper than this is not followed (neither written nor read): the stack stays small
// whatever a file holds.
constexpr int32_t kAmf0MaxDepth = 256;

class Amf0Writer {
public:
    Amf0Writer(std::vector<uint8_t>& out, const Amf0Options& options) : out_(out), options_(options) {}
    ~Amf0Writer() {
        Reset();
        const std::vector<uint8_t> bytes = stream_.Release();
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    // The object table: each object written carries its index in its serial index until the
    // table is reset, so a second meeting writes a reference.
    void Register(ScriptObject* o) {
        o->SetSerialIndex(int32_t(table_.size()));
        table_.push_back(o);
    }
    void Reset() {
        for (ScriptObject* o : table_) o->SetSerialIndex(-1);
        table_.clear();
    }

    // The complex values of the newer format written so far behind switch markers: the
    // numbers the next kept value's own references start from.
    uint32_t Amf3Values() const { return amf3Values_; }

    void U8(uint8_t v) { stream_.WriteU8(v); }
    void U16(uint16_t v) { stream_.WriteU16(v); }
    void U32(uint32_t v) { stream_.WriteU32(v); }
    void Double(double d) { stream_.WriteDouble(d); }
    // A name: u16 length and UTF-8 (names longer than the field are cut).
    void ShortText(const std::string& s) { stream_.WriteUTF(std::string_view(s).substr(0, corvex::kAmf0ShortStringMax)); }
    void Text(const std::string& s) {
        const uint8_t marker = s.size() <= corvex::kAmf0ShortStringMax ? kAmf0String : kAmf0LongString;
        U8(marker);
        stream_.WriteUTF(s, marker);
    }

    // The name a plain object's class is registered under (Object.registerClass), when its
    // own constructor is that registered class; null otherwise.
    static const char* RegisteredClassName(ScriptObject* o) {
        if (o->Kind() != ObjectKind::kPlain || o->IsFunction()) return nullptr;
        Interpreter* in = o->Player();
        ScriptVariable* s = o->FindVariable(in->Preset().constructor, in->Version() >= 7);
        if (!s || !s->value.Get().AsObject())
            s = o->FindVariable(in->Preset().dunderConstructor, in->Version() >= 7);
        ScriptObject* ctor = s ? s->value.Get().AsObject() : nullptr;
        const char* name = ctor ? ctor->GetRegisteredName() : nullptr;
        if (!name || in->RegisteredClass(in->Name(name)) != ctor) return nullptr;
        return name;
    }

    // Whether the value can be stored at all.
    static bool Storable(const ScriptAtom& v) {
        ScriptObject* o = v.AsObject();
        return !o || (!o->IsFunction() && !o->IsClip());
    }
    // Members holding functions stay behind; one holding a clip goes, as undefined.
    static bool FunctionValue(const ScriptAtom& v) {
        ScriptObject* o = v.AsObject();
        return o && o->IsFunction();
    }

    void Value(const ScriptAtom& v, int32_t depth) {
        switch (v.Kind()) {
            case AtomKind::kUndefined:
                U8(kAmf0Undefined);
                return;
            case AtomKind::kNull:
                U8(kAmf0Null);
                return;
            case AtomKind::kBoolean:
                U8(kAmf0Boolean);
                U8(v.AsBool() ? 1 : 0);
                return;
            case AtomKind::kInteger:
            case AtomKind::kNumber:
                U8(kAmf0Number);
                Double(v.AsNumber());
                return;
            case AtomKind::kString:
            case AtomKind::kName:
                Text(v.AsString()->ToUTF8());
                return;
            case AtomKind::kObject:
                Object(v.AsObject(), depth);
                return;
            case AtomKind::kClip:
            case AtomKind::kBound:
                U8(kAmf0Undefined);
                return;
        }
    }

    void Object(ScriptObject* o, int32_t depth) {
        // A clip's own object is the clip: no value of the format stands for it.
        if (o->IsClipObject()) {
            U8(kAmf0Undefined);
            return;
        }
        if (const int32_t index = o->Aux()->serialIndex; index >= 0) {
            U8(kAmf0Reference);
            U16(uint16_t(index));
            return;
        }
        double time = 0;
        if (date::TimeOf(o, &time)) {
            U8(kAmf0Date);
            Double(std::isnan(time) ? 0 : time);
            // The zone's offset at that time, in minutes.
            U16(uint16_t(int16_t(std::isfinite(time) ? date::TimezoneOffset(time) : 0)));
            return;
        }
        switch (o->Kind()) {
            case ObjectKind::kNumber:
            case ObjectKind::kString:
            case ObjectKind::kBoolean:
                Value(o->GetPrimitive(), depth);
                return;
            default:
                break;
        }
        if (depth >= kAmf0MaxDepth || table_.size() >= 0xFFFF) {
            U8(kAmf0Undefined);
            return;
        }
        switch (o->Kind()) {
            case ObjectKind::kPlain:
            case ObjectKind::kArray:
            case ObjectKind::kSharedObjectData:
                break;
            case ObjectKind::kScript3Peer:
                // An ActionScript 3 object goes in that side's own form, marker and all;
                // without a serializer for it there is none.
                if (options_.amf3 && options_.amf3->Write(o, stream_))
                    return;
                U8(kAmf0Unsupported);
                return;
            case ObjectKind::kXML: {
                // A document goes as its text, each time it is met: readers number no XML
                // among the objects references name.
                const std::string text = o->Player()->ToUtf8(ScriptAtom::Object(o));
                // Read as the newer format's older XML kind: it goes back as that kind.
                const StoredForm* form = o->GetStoredForm();
                if (form && form->xmlDocument && text.size() <= corvex::kAmfU29Max >> 1) {
                    U8(kAmf0SwitchToAmf3);
                    AMFValueWriter(stream_).WriteAmf3(AMFValue::OfText(AMFValue::Kind::kXMLDocument, text));
                    ++amf3Values_;
                    return;
                }
                U8(kAmf0XMLDocument);
                stream_.WriteU32(uint32_t(text.size()));
                stream_.WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
                return;
            }
            default:
                // Instances of the other built-in classes have no form here.
                U8(kAmf0Unsupported);
                return;
        }
        Register(o);
        const bool array = o->Kind() == ObjectKind::kArray;
        if (array && options_.strictArrays && OnlyIndexes(o)) {
            StrictArray(o, depth + 1);
            return;
        }
        if (array) {
            U8(kAmf0EcmaArray);
            U32(uint32_t(std::max(o->GetLength(), 0)));
        } else if (const char* cls = RegisteredClassName(o)) {
            U8(kAmf0TypedObject);
            ShortText(cls);
        } else if (const StoredForm* form = o->GetStoredForm(); form && !form->className.empty()) {
            // Its class is not registered here: the name it was stored under stays.
            U8(kAmf0TypedObject);
            ShortText(form->className);
        } else {
            U8(kAmf0Object);
        }
        ObjectMembers(o, depth + 1);
        U16(0);
        U8(kAmf0ObjectEnd);
    }

    // Whether every enumerable member that is not a function is named by digits alone. An
    // array much longer than its members (a length set by script) keeps its named form: its
    // strict form would write every missing element.
    static bool OnlyIndexes(ScriptObject* o) {
        if (o->GetLength() > int32_t(std::min<uint32_t>(o->SlotCount(), 0x7FFFFFFF))) return false;
        ScriptVariableIterator it(o, false);
        while (ScriptVariable* m = it.Next()) {
            if (m->GetFlags() & kDontEnum) continue;
            const ScriptAtom value = m->value.Get();
            if (value.AsObject() && value.AsObject()->IsFunction()) continue;
            const std::string name = m->Name()->ToUTF8();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
        }
        return true;
    }

    // The elements 0 to length-1 without names; holes, hidden and unstorable elements go as
    // undefined.
    void StrictArray(ScriptObject* o, int32_t depth) {
        Interpreter* in = o->Player();
        const uint32_t length = uint32_t(std::max(o->GetLength(), 0));
        U8(kAmf0StrictArray);
        U32(length);
        for (uint32_t i = 0; i < length; ++i) {
            ScriptVariable* m = o->FindVariable(in->IntName(int32_t(i)), true);
            const ScriptAtom value = m && !(m->GetFlags() & kDontEnum) && !o->IsAccessor(m) ? m->value.Get() : ScriptAtom();
            Value(Storable(value) ? value : ScriptAtom(), depth);
        }
    }

    // The enumerable members of an object and of its prototypes, nearest first, each name once
    // (by the running movie's case rule); functions and getter/setter properties stay behind.
    void ObjectMembers(ScriptObject* o, int32_t depth) {
        Interpreter* in = o->Player();
        const bool caseSensitive = in->Version() >= 7;
        const bool array = o->Kind() == ObjectKind::kArray;
        std::unordered_set<StringRep16*> written;
        int32_t steps = 0;
        for (ScriptObject* p = o; p && steps <= ScriptObject::kMaxProtoSteps; p = p->GetProto(), ++steps) {
            ScriptVariableIterator it(p, false);
            while (ScriptVariable* m = it.Next()) {
                if ((m->GetFlags() & kDontEnum) || p->IsAccessor(m)) continue;
                const ScriptAtom value = m->value.Get();
                if (FunctionValue(value)) continue;
                StringRep16* n = m->Name();
                if (!written.insert(caseSensitive ? n : n->FoldedTwin()).second) continue;
                std::string name = n->ToUTF8();
                if (name.empty() || (array && name == "length")) continue;
                ShortText(name);
                Value(value, depth);
            }
        }
        KeptValues(o, caseSensitive);
    }

    // The values of the other layer's kinds read into the object, after its own members,
    // unless a script gave their names values of its own.
    void KeptValues(ScriptObject* o, bool caseSensitive) {
        const StoredForm* form = o->GetStoredForm();
        if (!form) return;
        for (const auto& [name, bytes] : form->kept) {
            ScriptVariable* slot = o->FindVariable(o->Player()->Name(name.c_str()), caseSensitive);
            if (slot && !slot->IsHole()) continue;
            ShortText(name);
            U8(kAmf0SwitchToAmf3);
            KeptBytes(bytes);
        }
    }

    // A kept value (its own references numbered from 0) where the newer format's numbers have
    // got to in this stream.
    void KeptBytes(const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> placed;
        uint32_t count = 0;
        if (!AMFValueReader::RebaseAmf3(bytes.data(), bytes.size(), 0, amf3Values_, &placed, &count)) {
            // Not a value kept here: nothing of it can be read.
            U8(corvex::kAmf3Undefined);
            return;
        }
        stream_.WriteBytes(placed.data(), placed.size());
        amf3Values_ += count;
    }

    // Whether a shared object's member is stored: hidden members are the class's own, unless
    // a deletion left them undefined; functions and clips are not kept.
    static bool SharedMember(ScriptObject* o, ScriptVariable* m, std::string* name) {
        if (o->IsAccessor(m)) return false;
        const ScriptAtom value = m->value.Get();
        if ((m->GetFlags() & kDontEnum) && !value.IsUndefined()) return false;
        if (FunctionValue(value)) return false;
        *name = m->Name()->ToUTF8();
        return !name->empty() && !(o->Kind() == ObjectKind::kArray && *name == "length");
    }

    // Each member of a shared object's data: name, value and the slot's state byte (0 for an
    // object kept on this machine only).
    bool Members(ScriptObject* o, int32_t depth, bool local) {
        bool wrote = false;
        ScriptVariableIterator it(o, false);
        while (ScriptVariable* m = it.Next()) {
            std::string name;
            if (!SharedMember(o, m, &name)) continue;
            ShortText(name);
            Value(m->value.Get(), depth);
            U8(local ? 0 : ScriptObject::VariableState(m));
            wrote = true;
        }
        return wrote;
    }

    // A record for each member changed and not yet sent: event 3 (name and value) or, for an
    // undefined or null value, event 10 (the name alone), each with the length of what follows.
    // The member counts as sent from then on.
    bool Changes(ScriptObject* o, int32_t depth) {
        bool wrote = false;
        ScriptVariableIterator it(o, false);
        while (ScriptVariable* m = it.Next()) {
            std::string name;
            if ((ScriptObject::VariableState(m) & 3) != 1 || !SharedMember(o, m, &name)) continue;
            o->SetVariableState(m, 2);
            // Each record's values refer only among themselves: the server may take any one.
            Reset();
            Register(o);
            const ScriptAtom value = m->value.Get();
            const bool cleared = value.IsNullish();
            stream_.BeginTag(cleared ? kSharedChangeClear : kSharedChangeValue, true);
            ShortText(name);
            if (!cleared) Value(value, depth);
            stream_.EndTag();
            wrote = true;
        }
        return wrote;
    }

private:
    static constexpr uint8_t kSharedChangeValue = 3;
    static constexpr uint8_t kSharedChangeClear = 10;

    std::vector<uint8_t>& out_;
    const Amf0Options& options_;
    AMFByteStream stream_;
    uint32_t amf3Values_ = 0;
    // The objects written (alive for the writer's run: no script runs meanwhile).
    std::vector<ScriptObject*> table_;
};

class Amf0Reader {
public:
    Amf0Reader(Interpreter& in, const uint8_t* bytes, size_t length, const Amf0Options& options)
        : in_(in), options_(options), stream_(bytes, length) {}

    void Register(ScriptObject* o) { refs_.push_back(o); }
    bool AtEnd() const { return stream_.AtEnd(); }
    bool Damaged() const { return stream_.Failed(); }

    bool U8(uint8_t* v) {
        *v = stream_.ReadU8();
        return !stream_.Failed();
    }
    bool U16(uint16_t* v) {
        *v = stream_.ReadU16();
        return !stream_.Failed();
    }
    bool U32(uint32_t* v) {
        *v = stream_.ReadU32();
        return !stream_.Failed();
    }
    bool Double(double* d) {
        *d = stream_.ReadDouble();
        return !stream_.Failed();
    }
    bool Bytes(size_t n, std::string* out) {
        const uint8_t* p = stream_.ReadBytes(n);
        if (!p) return false;
        out->assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    bool ShortText(std::string* out) {
        uint16_t n = 0;
        return U16(&n) && Bytes(n, out);
    }

    ScriptAtom Text(const std::string& s) { return ScriptAtom::Utf8(s.c_str(), 6); }

    // One value after its marker; false stops the reading (damage, or a kind not stored here).
    bool Value(uint8_t marker, ScriptAtom* out, int32_t depth) {
        switch (marker) {
            case kAmf0Number: {
                double d = 0;
                if (!Double(&d)) return false;
                *out = ScriptAtom::Number(d);
                return true;
            }
            case kAmf0Boolean: {
                uint8_t b = 0;
                if (!U8(&b)) return false;
                *out = ScriptAtom::Boolean(b != 0);
                return true;
            }
            case kAmf0XMLDocument: {
                uint32_t n = 0;
                std::string s;
                if (!U32(&n) || !Bytes(n, &s)) return false;
                ScriptObject* ctor = in_.GetMemberUtf8(in_.Global(), "XML").AsObject();
                if (!ctor) return Fail();
                *out = in_.Construct(ctor, {Text(s)});
                return true;
            }
            case kAmf0Unsupported:
                *out = ScriptAtom();
                return true;
            case kAmf0String:
            case kAmf0MovieClip:
            case kAmf0LongString: {
                std::string s;
                if (marker != kAmf0LongString) {
                    if (!ShortText(&s)) return false;
                } else {
                    uint32_t n = 0;
                    if (!U32(&n) || !Bytes(n, &s)) return false;
                }
                *out = Text(s);
                return true;
            }
            case kAmf0Null:
                *out = ScriptAtom::Null();
                return true;
            case kAmf0Undefined:
                *out = ScriptAtom();
                return true;
            case kAmf0Reference: {
                uint16_t index = 0;
                if (!U16(&index)) return false;
                // A number past the objects read so far names nothing: the value stays as
                // it was and the reading goes on.
                if (index < refs_.size()) *out = ScriptAtom::Object(refs_[index]);
                return true;
            }
            case kAmf0Date: {
                double t = 0;
                uint16_t zone = 0;
                if (!Double(&t) || !U16(&zone)) return false;
                ScriptObject* ctor = in_.GetMemberUtf8(in_.Global(), "Date").AsObject();
                if (!ctor) return Fail();
                *out = ScriptAtom::Object(in_.Construct(ctor, {ScriptAtom::Number(t)}).AsObject());
                return true;
            }
            case kAmf0Object:
            case kAmf0TypedObject:
            case kAmf0EcmaArray: {
                if (depth >= kAmf0MaxDepth) return Fail();
                ScriptObject* cls = nullptr;
                std::string storedClass;
                if (marker == kAmf0TypedObject) {
                    std::string className;
                    if (!ShortText(&className)) return false;
                    cls = in_.RegisteredClass(in_.Name(className.c_str()));
                    if (cls && !cls->IsFunction()) cls = nullptr;
                    storedClass = cls ? std::string() : className;
                }
                uint32_t count = 0;
                if (marker == kAmf0EcmaArray && !U32(&count)) return false;
                ScriptObject* o = marker == kAmf0EcmaArray ? in_.NewArray()
                                                           : in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
                Register(o);
                // The count is the array's length, which may reach past the members that follow.
                if (marker == kAmf0EcmaArray) o->SetLength(int32_t(std::min<uint32_t>(count, INT32_MAX)), true);
                *out = ScriptAtom::Object(o);
                if (keepClassNames_ && !storedClass.empty()) o->MutableStoredForm()->className = storedClass;
                if (cls) {
                    // An instance of the registered class: its prototype and constructor, then
                    // the members, then the constructor's body on the object.
                    ScriptAtom proto = in_.GetMemberUtf8(cls, "prototype");
                    if (proto.AsObject()) o->SetProto(proto);
                    o->SetMember(in_.Preset().constructor, ScriptAtom::Object(cls), kDontEnum | kDontDelete);
                }
                if (!Members(o, depth + 1, false)) return false;
                if (cls && !Damaged()) in_.Call(ScriptAtom::Object(cls), ScriptAtom::Object(o), ArgList());
                return true;
            }
            case kAmf0StrictArray: {
                if (depth >= kAmf0MaxDepth) return Fail();
                uint32_t count = 0;
                if (!U32(&count)) return false;
                // Every element takes a byte at least.
                if (count > stream_.Remaining()) return Fail();
                ScriptObject* a = in_.NewArray();
                Register(a);
                *out = ScriptAtom::Object(a);
                for (uint32_t i = 0; i < count; ++i) {
                    uint8_t m = 0;
                    ScriptAtom v;
                    if (!U8(&m) || !Value(m, &v, depth + 1)) return false;
                    a->SetMember(in_.IntName(int32_t(i)), v);
                }
                return true;
            }
            case kAmf0SwitchToAmf3:
                // Only the other side's serializer knows how long its value is.
                if (options_.amf3) return options_.amf3->Read(stream_, out) && !Damaged();
                if (kept_ && NextIs(corvex::kAmf3XMLDocument)) return XmlDocument(out);
                return Fail();
            default:
                return Fail();
        }
    }

    // Members up to the end marker (or, for a shared object's properties, the end of the bytes),
    // each followed by its state byte when `flags`: a member changed or sent before is marked
    // changed again.
    bool Members(ScriptObject* o, int32_t depth, bool flags) {
        for (;;) {
            if (flags && AtEnd()) return true;
            std::string name;
            if (!ShortText(&name)) return false;
            uint8_t marker = 0;
            if (!U8(&marker)) return false;
            if (marker == kAmf0ObjectEnd) return name.empty() || Fail();
            if (marker == kAmf0SwitchToAmf3 && kept_ && !options_.amf3 && !NextIs(corvex::kAmf3XMLDocument)) {
                if (!Keep(name, flags ? nullptr : o)) return false;
                continue;
            }
            ScriptAtom v;
            if (!Value(marker, &v, depth)) return false;
            uint8_t flag = 0;
            if (flags && !U8(&flag)) return false;
            if (name.empty()) continue;
            ScriptVariable* slot = o->SetMember(in_.Name(name.c_str()), v);
            if (slot && flags) o->SetVariableState(slot, (flag & 3) ? 1 : 0);
        }
    }

    void KeepInto(KeptMembers* kept, bool* lost, bool keepClassNames) {
        kept_ = kept;
        lost_ = lost;
        keepClassNames_ = keepClassNames;
    }

private:
    bool Fail() {
        stream_.Fail();
        return false;
    }

    bool NextIs(uint8_t byte) const {
        return stream_.Remaining() > 0 && stream_.Data()[stream_.Position()] == byte;
    }

    // The newer format's older XML kind: an XML object that remembers it.
    bool XmlDocument(ScriptAtom* out) {
        if (!amf3_) amf3_.emplace(stream_);
        AMFValue value;
        if (!amf3_->ReadAmf3(&value)) return Fail();
        ScriptObject* ctor = in_.GetMemberUtf8(in_.Global(), "XML").AsObject();
        if (!ctor || !value.Is(AMFValue::Kind::kXMLDocument)) return Fail();
        *out = in_.Construct(ctor, {Text(value.text)});
        if (ScriptObject* xml = out->AsObject()) xml->MutableStoredForm()->xmlDocument = true;
        return true;
    }

    // A value of the newer format, kept as its bytes: a shared object's member (and its state
    // byte) when `holder` is null, else a member of that object.
    bool Keep(const std::string& name, ScriptObject* holder) {
        const size_t start = stream_.Position();
        // The values behind the markers of one file share the newer format's tables.
        if (!amf3_) amf3_.emplace(stream_);
        const uint32_t first = amf3_->Amf3ValueCount();
        AMFValue value;
        if (!amf3_->ReadAmf3(&value)) return Fail();
        const uint8_t* bytes = stream_.Data() + start;
        const size_t length = stream_.Position() - start;
        uint8_t flag = 0;
        if (!holder && !U8(&flag)) return false;
        if (name.empty()) return true;
        // Kept with its own references numbered from 0 (a value holding itself, or one value
        // twice, keeps that when written back at another place); one naming anything else of
        // the file cannot be kept.
        std::vector<uint8_t> own;
        if (AMFValueReader::RebaseAmf3(bytes, length, first, 0, &own))
            (holder ? holder->MutableStoredForm()->kept : *kept_).emplace_back(name, std::move(own));
        else if (lost_)
            *lost_ = true;
        return true;
    }

    Interpreter& in_;
    const Amf0Options& options_;
    AMFByteStream stream_;
    ObjectVector refs_;
    KeptMembers* kept_ = nullptr;
    bool* lost_ = nullptr;
    bool keepClassNames_ = false;
    std::optional<AMFValueReader> amf3_;
};

}  // namespace

bool WriteProperties(ScriptObject* data, std::vector<uint8_t>* out, bool local, uint32_t* amf3Values) {
    const Amf0Options options;
    Amf0Writer w(*out, options);
    w.Register(data);
    const bool wrote = w.Members(data, 1, local);
    if (amf3Values) *amf3Values = w.Amf3Values();
    return wrote;
}

bool WriteMemberValues(ScriptObject* data, std::map<std::string, std::vector<uint8_t>>* out) {
    if (!data) return false;
    const Amf0Options options;
    ScriptVariableIterator it(data, false);
    while (ScriptVariable* m = it.Next()) {
        std::string name;
        if (!Amf0Writer::SharedMember(data, m, &name)) continue;
        std::vector<uint8_t>& bytes = (*out)[name];
        bytes.clear();
        Amf0Writer w(bytes, options);
        w.Value(m->value.Get(), 1);
    }
    return true;
}

bool WriteChanges(ScriptObject* data, std::vector<uint8_t>* out) {
    const Amf0Options options;
    Amf0Writer w(*out, options);
    w.Register(data);
    return w.Changes(data, 1);
}

bool ReadProperties(Interpreter& in, ScriptObject* data, const uint8_t* bytes, size_t length, KeptMembers* kept,
                    bool* lost, bool keepClassNames) {
    const Amf0Options options;
    Amf0Reader r(in, bytes, length, options);
    r.KeepInto(kept, lost, keepClassNames);
    r.Register(data);
    const bool read = r.Members(data, 1, true) && !r.Damaged();
    // What was read joins the data's change tracking, as if a script had stored it.
    SharedObjectData::LinkMembers(data);
    return read;
}

bool WriteKeptMembers(Interpreter& in, ScriptObject* data, KeptMembers* kept, std::vector<uint8_t>* out,
                      uint32_t amf3Values) {
    bool wrote = false;
    for (auto it = kept->begin(); it != kept->end();) {
        ScriptVariable* slot = data ? data->FindVariable(in.Name(it->first.c_str()), in.Version() >= 7) : nullptr;
        if (slot && !slot->IsHole()) {
            it = kept->erase(it);
            continue;
        }
        AMFByteStream head;
        head.WriteUTF(it->first);
        head.WriteU8(kAmf0SwitchToAmf3);
        const std::vector<uint8_t> bytes = head.Release();
        out->insert(out->end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> placed;
        uint32_t count = 0;
        if (AMFValueReader::RebaseAmf3(it->second.data(), it->second.size(), 0, amf3Values, &placed, &count)) {
            out->insert(out->end(), placed.begin(), placed.end());
            amf3Values += count;
        } else {
            out->push_back(corvex::kAmf3Undefined);
        }
        // A local file keeps no sending state.
        out->push_back(0);
        wrote = true;
        ++it;
    }
    return wrote;
}

void WriteValues(ArgList values, std::vector<uint8_t>* out, const Amf0Options& options) {
    Amf0Writer w(*out, options);
    // A value of its own keeps its place: a clip goes as undefined, a function as the object
    // it is (only members skip functions, since they can be left out).
    for (const ScriptAtom& v : values) {
        ScriptObject* o = v.AsObject();
        w.Value(o && o->IsClip() ? ScriptAtom() : v, 0);
    }
}

bool ReadValues(Interpreter& in, const uint8_t* bytes, size_t length, AtomVector* out, const Amf0Options& options) {
    Amf0Reader r(in, bytes, length, options);
    while (!r.AtEnd()) {
        uint8_t marker = 0;
        ScriptAtom v;
        if (!r.U8(&marker) || !r.Value(marker, &v, 0)) return false;
        out->push_back(v);
    }
    return !r.Damaged();
}

}  // namespace amf0
}  // namespace avm1
