#pragma once
// Dates, XML text and typed vectors as telemetry values.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmValue.h"

class TlmArray;

class TlmDate : public TlmValue {
public:
    explicit TlmDate(double ms) : milliseconds(ms) {}
    double milliseconds;
};

class TlmXml : public TlmValue {
public:
    TlmXml(std::string t, bool doc) : text(std::move(t)), document(doc) {}
    std::string text;
    bool document;  // written with the document marker
};

template <typename T>
class TlmTypedVector : public TlmValue {
public:
    TlmTypedVector(std::vector<T> v, bool isFixed) : elements(std::move(v)), fixed(isFixed) {}
    std::vector<T> elements;
    bool fixed;
};
using TlmIntVector = TlmTypedVector<int32_t>;
using TlmUintVector = TlmTypedVector<uint32_t>;
using TlmDoubleVector = TlmTypedVector<double>;

// Elements are one-value arrays; the vector holds one reference to each.
class TlmObjectVector : public TlmValue {
public:
    TlmObjectVector(std::string type, bool isFixed) : typeName(std::move(type)), fixed(isFixed) {}
    ~TlmObjectVector() override;
    std::string typeName;  // empty: no element type
    bool fixed;
    std::vector<TlmArray*> elements;
};
