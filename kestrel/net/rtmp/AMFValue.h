#pragma once
// A value of the object format as the connection itself needs it, apart from either script
// machine: the command names, transaction ids, information objects and arguments of the
// messages it makes and reads. A complex value met again in the same message stays a reference
// to its number in the message's table, so what a value costs is bounded by the bytes that
// carried it, and cycles cannot be built. The script layers turn message bodies into their own
// values with their own serializers; this is the form the protocol code and its tests use.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AMFValue {
public:
    enum class Kind : uint8_t {
        kUndefined,
        kNull,
        kBoolean,
        kNumber,
        kString,
        kDate,          // number: milliseconds since the epoch
        kXMLDocument,   // text: the older XML document form
        kXML,           // text: the newer format's XML
        kObject,        // members, with a class name when typed
        kArray,         // elements and named members
        kByteArray,     // bytes
        kReference,     // number: the index of a complex value of the same message
    };
    using Member = std::pair<std::string, AMFValue>;

    AMFValue() = default;
    static AMFValue Undefined() { return AMFValue(); }
    static AMFValue Null();
    static AMFValue Boolean(bool value);
    static AMFValue Number(double value);
    static AMFValue String(std::string_view text);
    static AMFValue Date(double ms);
    static AMFValue Object(std::vector<Member> members = {}, std::string className = {});
    static AMFValue Array(std::vector<AMFValue> elements);
    // An associative (ECMA) array of named members.
    static AMFValue Associative(std::vector<Member> members);
    static AMFValue Reference(uint32_t index);
    // A value of one of the kinds held as text: XML documents, XML and byte arrays.
    static AMFValue OfText(Kind kind, std::string_view text);

    Kind kind() const { return kind_; }
    bool Is(Kind k) const { return kind_ == k; }
    bool IsString() const { return kind_ == Kind::kString; }
    bool IsNumber() const { return kind_ == Kind::kNumber; }
    bool IsObject() const { return kind_ == Kind::kObject || kind_ == Kind::kArray; }
    bool AsBoolean() const { return number != 0; }

    // The member of that name, or null.
    const AMFValue* Get(std::string_view name) const;
    // The member's text when it is a string, else empty.
    std::string GetString(std::string_view name) const;
    // Adds or replaces a member.
    AMFValue& Set(std::string_view name, AMFValue value);

    // Equal kind and content, members in order.
    bool operator==(const AMFValue& other) const;

    double number = 0;          // boolean (0 or 1), number, date, reference index
    std::string text;           // string, XML texts, byte array bytes
    std::string className;      // typed objects; empty for anonymous ones
    std::vector<Member> members;
    std::vector<AMFValue> elements;
    // The array was written in associative form (older format) or had named members.
    bool associative = false;

private:
    explicit AMFValue(Kind k) : kind_(k) {}
    Kind kind_ = Kind::kUndefined;
};
