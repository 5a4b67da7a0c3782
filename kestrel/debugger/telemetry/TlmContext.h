#pragma once
// Ties a writer and a reader to their reference tables and to the classes the
// decoder knows by name.
#include <string>
#include <unordered_map>

class TlmReaderTables;
class TlmTraits;
class TlmWriterTables;
class TlmDictionaryFactory;

class TlmClassRegistry {
public:
    // Entered under its class name; replaces an entry of that name.
    void Register(TlmTraits* descriptor);
    TlmTraits* Lookup(const char* name) const;

private:
    std::unordered_map<std::string, TlmTraits*> classes_;
};

class TlmContext {
public:
    virtual ~TlmContext() = default;  // owns nothing
    // A new context with the same four members.
    virtual TlmContext* Clone() const { return new TlmContext(*this); }

    TlmWriterTables* writerTables = nullptr;
    TlmReaderTables* readerTables = nullptr;
    TlmClassRegistry* registry = nullptr;
    TlmDictionaryFactory* dictionaryFactory = nullptr;
};
