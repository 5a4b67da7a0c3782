/*
 * Each factory sets the kind through the private constructor and fills the fields that kind uses,
 * leaving the others at their defaults. Lookup scans the members in order, and comparison covers
 * every field, whether the kind uses it or not.
 */
#include "kestrel/net/rtmp/AMFValue.h"

#include <cmath>

AMFValue AMFValue::Null() { return AMFValue(Kind::kNull); }

AMFValue AMFValue::Boolean(bool value) {
    AMFValue v(Kind::kBoolean);
    v.number = value ? 1 : 0;
    return v;
}

AMFValue AMFValue::Number(double value) {
    AMFValue v(Kind::kNumber);
    v.number = value;
    return v;
}

AMFValue AMFValue::String(std::string_view text) {
    AMFValue v(Kind::kString);
    v.text = text;
    return v;
}

AMFValue AMFValue::Date(double ms) {
    AMFValue v(Kind::kDate);
    v.number = ms;
    return v;
}

AMFValue AMFValue::Object(std::vector<Member> members, std::string className) {
    AMFValue v(Kind::kObject);
    v.members = std::move(members);
    v.className = std::move(className);
    return v;
}

AMFValue AMFValue::Array(std::vector<AMFValue> elements) {
    AMFValue v(Kind::kArray);
    v.elements = std::move(elements);
    return v;
}

// Has the same kind as Array and differs by the flag, so an empty associative array does not equal
// an empty plain one.
AMFValue AMFValue::Associative(std::vector<Member> members) {
    AMFValue v(Kind::kArray);
    v.members = std::move(members);
    v.associative = true;
    return v;
}

AMFValue AMFValue::Reference(uint32_t index) {
    AMFValue v(Kind::kReference);
    v.number = index;
    return v;
}

AMFValue AMFValue::OfText(Kind kind, std::string_view text) {
    AMFValue v(kind);
    v.text = text;
    return v;
}

// The first match wins when a name occurs twice, as it can in values from the reader, which
// appends members without looking for duplicates. The pointer is good only until members changes.
const AMFValue* AMFValue::Get(std::string_view name) const {
    for (const Member& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

std::string AMFValue::GetString(std::string_view name) const {
    const AMFValue* v = Get(name);
    return v && v->IsString() ? v->text : std::string();
}

AMFValue& AMFValue::Set(std::string_view name, AMFValue value) {
    for (Member& m : members)
        if (m.first == name) return m.second = std::move(value);
    members.emplace_back(std::string(name), std::move(value));
    return members.back().second;
}

bool AMFValue::operator==(const AMFValue& other) const {
    if (kind_ != other.kind_) return false;
    // NaN is unequal to itself, so without the second test a value holding one would not equal its
    // own copy.
    const bool sameNumber = number == other.number || (std::isnan(number) && std::isnan(other.number));
    return sameNumber && text == other.text && className == other.className && members == other.members &&
           elements == other.elements && associative == other.associative;
}
