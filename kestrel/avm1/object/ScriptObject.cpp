#include "kestrel/avm1/object/ScriptObject.h"

#include <algorithm>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/FunctionCode.h"

namespace avm1 {

namespace {

bool SameNameFolded(StringRep16* a, StringRep16* b)
{
    if (a->Length() != b->Length())
        return false;
    const uint16_t* x = a->GetChars();
    const uint16_t* y = b->GetChars();
    for (int32_t i = 0; i < a->Length(); ++i) {
        uint16_t p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z')
            p = uint16_t(p + 32);
        if (q >= 'A' && q <= 'Z')
            q = uint16_t(q + 32);
        if (p != q)
            return false;
    }
    return true;
}

bool IsLengthName(StringRep16* name, const NameRule& rule)
{
    static const StringRef length = StringRef::Adopt(StringRep16::FromCString("length", 6));
    return rule.caseSensitive ? StringRep16::Equals(name, length.get()) : SameNameFolded(name, length.get());
}

} // namespace

ScriptObject::~ScriptObject()
{
    if (handle_)
        handle_->target_ = nullptr;
    if (peer) peer->OwnerGone(this);
}

std::shared_ptr<ScriptObjectHandle> ScriptObject::GetHandle()
{
    if (!handle_) {
        handle_ = std::make_shared<ScriptObjectHandle>();
        handle_->target_ = this;
        handle_->owner_ = owner;
        // A clip is re-found by its target path, by holders that allow it.
        if (ScriptThread* clip = Clip(); clip && owner && owner->Clips())
            handle_->path = owner->Clips()->TargetPath(clip, true);
    }
    return handle_;
}

std::u16string ScriptObject::Key(StringRep16* name)
{
    const uint16_t* u = name->GetChars();
    return std::u16string(reinterpret_cast<const char16_t*>(u), size_t(name->Length()));
}

bool ScriptObject::VisibleTo(uint16_t flags, int32_t version)
{
    if ((flags & kVersion10) && version < 10)
        return false;
    if ((flags & kVersion9) && version < 9)
        return false;
    if ((flags & kVersion8) && version < 8)
        return false;
    if ((flags & kVersion7) && version < 7)
        return false;
    if ((flags & kVersion6) && version < 6)
        return false;
    return true;
}

int32_t ScriptObject::Find(StringRep16* name, const NameRule& rule) const
{
    if (!name)
        return -1;
    int32_t found = -1;
    auto it = index_.find(Key(name));
    if (it != index_.end()) {
        found = it->second;
    } else if (!rule.caseSensitive) {
        for (size_t i = 0; i < members_.size(); ++i) {
            const Member& m = members_[i];
            if (!m.IsHole() && SameNameFolded(m.name.get(), name)) {
                found = int32_t(i);
                break;
            }
        }
    }
    if (found >= 0 && !VisibleTo(members_[size_t(found)].flags, rule.version))
        return -1;
    return found;
}

bool ScriptObject::Put(StringRep16* name, const ScriptAtom& value, const NameRule& rule, uint16_t flags)
{
    if (!name)
        return false;
    if (kind_ == ObjectKind::kArray && IsLengthName(name, rule) && value.IsNumeric()) {
        double d = value.AsNumber();
        SetArrayLength(d >= 0 && d < 2147483647.0 ? int32_t(d) : 0, rule);
        return true;
    }
    int32_t i = Find(name, rule);
    if (i >= 0) {
        Member& m = members_[size_t(i)];
        if (m.flags & kReadOnly)
            return false;
        m.value = value;
        return true;
    }
    members_.push_back(Member{StringRef(name), value, flags, nullptr, nullptr});
    index_[Key(name)] = int32_t(members_.size() - 1);
    int32_t idx;
    if (kind_ == ObjectKind::kArray && ArrayIndexOf(name, &idx) && idx >= arrayLength_)
        SetArrayLength(idx + 1, rule);
    return true;
}

bool ScriptObject::PutUtf8(const char* name, const ScriptAtom& value, uint16_t flags)
{
    StringRef n = StringRef::Adopt(StringRep16::FromCString(name, 6));
    return Put(n.get(), value, NameRule{}, flags);
}

bool ScriptObject::Delete(StringRep16* name, const NameRule& rule)
{
    int32_t i = Find(name, rule);
    if (i < 0)
        return false;
    Member& m = members_[size_t(i)];
    if (m.flags & kDontDelete)
        return false;
    index_.erase(Key(m.name.get()));
    m = Member{};
    ++holes_;
    // Compaction keeps the order of the members that stay.
    if (holes_ > 16 && size_t(holes_) * 2 > members_.size())
        Reindex();
    return true;
}

void ScriptObject::Reindex()
{
    std::vector<Member> kept;
    kept.reserve(members_.size() - size_t(holes_));
    for (Member& m : members_)
        if (!m.IsHole())
            kept.push_back(std::move(m));
    members_ = std::move(kept);
    index_.clear();
    for (size_t i = 0; i < members_.size(); ++i)
        index_[Key(members_[i].name.get())] = int32_t(i);
    holes_ = 0;
}

void ScriptObject::AddProperty(StringRep16* name, ScriptObject* getter, ScriptObject* setter, const NameRule& rule)
{
    int32_t i = Find(name, rule);
    if (i < 0) {
        members_.push_back(Member{StringRef(name), ScriptAtom(), 0, nullptr, nullptr});
        i = int32_t(members_.size() - 1);
        index_[Key(name)] = i;
    }
    Member& m = members_[size_t(i)];
    m.getter = getter;
    m.setter = setter;
    m.value = ScriptAtom();
}

ScriptObject::PropertyHookRecord::PropertyHookRecord(const ScriptAtom& callback, const ScriptAtom& userData)
{
    if (!callback.IsUndefined())
        watchCallback = callback;
    if (!userData.IsUndefined())
        watchUserData = userData;
}

std::shared_ptr<ScriptObject::PropertyHookRecord> ScriptObject::FindWatch(StringRep16* name, bool caseSensitive) const
{
    if (!name)
        return nullptr;
    for (const auto& w : watches_)
        if (caseSensitive ? StringRep16::Equals(w->name.get(), name) : SameNameFolded(w->name.get(), name))
            return w;
    return nullptr;
}

bool ScriptObject::Watch(StringRep16* name, ScriptObject* callback, const ScriptAtom& userData, bool caseSensitive)
{
    if (!name || name->IsEmpty() || !callback || !callback->IsFunction())
        return false;
    if (std::shared_ptr<PropertyHookRecord> w = FindWatch(name, caseSensitive)) {
        w->watchCallback = ScriptAtom::Object(callback);
        w->watchUserData = userData;
        return true;
    }
    auto w = std::make_shared<PropertyHookRecord>(ScriptAtom::Object(callback), userData);
    w->name = StringRef(name);
    watches_.push_back(std::move(w));
    return true;
}

bool ScriptObject::Unwatch(StringRep16* name, const NameRule& rule)
{
    std::shared_ptr<PropertyHookRecord> w = FindWatch(name, rule.caseSensitive);
    if (!w)
        return false;
    if (int32_t i = Find(name, rule); i >= 0 && members_[size_t(i)].IsProperty())
        return false;
    watches_.erase(std::find(watches_.begin(), watches_.end(), w));
    return true;
}

void ScriptObject::SetArrayLength(int32_t n, const NameRule& rule)
{
    if (n < 0)
        n = 0;
    auto drop = [&](int32_t slot) {
        index_.erase(Key(members_[size_t(slot)].name.get()));
        members_[size_t(slot)] = Member{};
        ++holes_;
    };
    if (int64_t(arrayLength_) - n > int64_t(members_.size())) {
        // A cut far longer than the members (a length set to billions): look at the members,
        // not at every index in between.
        for (size_t slot = 0; slot < members_.size(); ++slot) {
            int32_t idx;
            if (!members_[slot].IsHole() && ArrayIndexOf(members_[slot].name.get(), &idx) && idx >= n &&
                Find(members_[slot].name.get(), rule) == int32_t(slot))
                drop(int32_t(slot));
        }
    } else {
        // Elements at or past the new length go, in increasing order.
        for (int32_t k = n; k < arrayLength_; ++k) {
            StringRef name = StringRef::Adopt(StringRep16::FromCString(std::to_string(k).c_str(), 6));
            int32_t slot = Find(name.get(), rule);
            if (slot >= 0)
                drop(slot);
        }
    }
    if (holes_ > 16 && size_t(holes_) * 2 > members_.size())
        Reindex();
    arrayLength_ = n;
    static const StringRef length = StringRef::Adopt(StringRep16::FromCString("length", 6));
    auto it = index_.find(Key(length.get()));
    if (it != index_.end()) {
        members_[size_t(it->second)].value = ScriptAtom::Int(n);
    } else {
        members_.push_back(Member{length, ScriptAtom::Int(n), kDontEnum | kDontDelete, nullptr, nullptr});
        index_[Key(length.get())] = int32_t(members_.size() - 1);
    }
}

void ScriptObject::Trace(const std::function<void(ScriptObject*)>& visit) const
{
    if (proto_)
        visit(proto_);
    for (const Member& m : members_) {
        if (ScriptObject* o = m.value.AsObject())
            visit(o);
        if (m.getter)
            visit(m.getter);
        if (m.setter)
            visit(m.setter);
    }
    for (const auto& w : watches_) {
        if (ScriptObject* o = w->watchCallback.AsObject())
            visit(o);
        if (ScriptObject* o = w->watchUserData.AsObject())
            visit(o);
    }
    if (ScriptObject* o = primitive.AsObject())
        visit(o);
    for (ScriptObject* o : interfaces)
        visit(o);
    if (ownerProto)
        visit(ownerProto);
    if (superHome)
        visit(superHome);
    if (code)
        code->Trace(visit);
    if (peer) peer->Trace(visit);
}

bool ArrayIndexOf(StringRep16* name, int32_t* index)
{
    const int32_t n = name->Length();
    if (n == 0 || n > 10)
        return false;
    const uint16_t* u = name->GetChars();
    if (n > 1 && u[0] == '0')
        return false;
    int64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (u[i] < '0' || u[i] > '9')
            return false;
        v = v * 10 + (u[i] - '0');
    }
    if (v > 0x7FFFFFFE)
        return false;
    *index = int32_t(v);
    return true;
}

} // namespace avm1
