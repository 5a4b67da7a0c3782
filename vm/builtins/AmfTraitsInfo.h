// What the object serializer knows of one class within one stream: its alias, whether
// it is dynamic or externalizable, and the names of the sealed members it carries. The
// writer keeps one per instance type written, the reader one per traits record read;
// a record's position in its stream's list is its traits reference number.
#pragma once

#include <cstdint>
#include <vector>

namespace corvex {

class ClassClosure;
class String;
class Toplevel;
class Traits;

// The type markers of the object format.
enum AmfMarker : uint8_t {
    kAmf3Undefined = 0,
    kAmf3Null = 1,
    kAmf3False = 2,
    kAmf3True = 3,
    kAmf3Integer = 4,
    kAmf3Double = 5,
    kAmf3String = 6,
    kAmf3XMLDocument = 7,
    kAmf3Date = 8,
    kAmf3Array = 9,
    kAmf3Object = 10,
    kAmf3XML = 11,
    kAmf3ByteArray = 12,
    kAmf3VectorInt = 13,
    kAmf3VectorUint = 14,
    kAmf3VectorDouble = 15,
    kAmf3VectorObject = 16,
    kAmf3Dictionary = 17,
    // 18 and 19 are known to the format but carry nothing this player can rebuild.
    kAmf3FirstUnknown = 20,
};

// The type markers of the older object format; values it has no form for travel as
// kAmf0SwitchToAmf3 followed by one value of the newer format.
enum Amf0Marker : uint8_t {
    kAmf0Number = 0,
    kAmf0Boolean = 1,
    kAmf0String = 2,
    kAmf0Object = 3,
    kAmf0MovieClip = 4,
    kAmf0Null = 5,
    kAmf0Undefined = 6,
    kAmf0Reference = 7,
    kAmf0EcmaArray = 8,
    kAmf0ObjectEnd = 9,
    kAmf0StrictArray = 10,
    kAmf0Date = 11,
    kAmf0LongString = 12,
    kAmf0Unsupported = 13,
    kAmf0RecordSet = 14,
    kAmf0XMLDocument = 15,
    kAmf0TypedObject = 16,
    kAmf0SwitchToAmf3 = 17,
};

// The longest text with a 16-bit length; longer strings take kAmf0LongString.
constexpr uint32_t kAmf0ShortStringMax = 0xFFFF;
// References carry a 16-bit index: objects numbered past it are written out again.
constexpr uint32_t kAmf0MaxReference = 0xFFFF;

// The largest value a variable-length integer holds (29 bits).
constexpr uint32_t kAmfU29Max = 0x1FFFFFFF;
// The int range written as an integer rather than a double.
constexpr int64_t kAmfIntMin = -(int64_t(1) << 28);
constexpr int64_t kAmfIntMax = (int64_t(1) << 28) - 1;

struct AmfTraitsInfo {
    Toplevel* toplevel = nullptr;
    // The writer's instance type, or the reader's class to construct.
    Traits* traits = nullptr;
    ClassClosure* classClosure = nullptr;
    // Interned; empty when the class has no alias.
    String* alias = nullptr;
    bool dynamic = false;
    bool externalizable = false;
    // Interned member names, in the order their values are written.
    std::vector<String*> sealedNames;
};

}  // namespace corvex
