// The class objects of XML and XMLList. XML's holds the XML settings that parsing,
// copying and printing read at the moment of use.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class Toplevel;

class XMLClass : public ClassClosure {
public:
    enum Setting : uint8_t {
        kIgnoreComments = 1,
        kIgnoreProcessingInstructions = 2,
        kIgnoreWhitespace = 4,
        kPrettyPrinting = 8,
    };

    explicit XMLClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    // The XML class object of toplevel, made on first request.
    static XMLClass* of(Toplevel* toplevel);

    bool get_ignoreComments() const { return m_flags & kIgnoreComments; }
    void set_ignoreComments(bool on) { setFlag(kIgnoreComments, on); }
    bool get_ignoreProcessingInstructions() const { return m_flags & kIgnoreProcessingInstructions; }
    void set_ignoreProcessingInstructions(bool on) { setFlag(kIgnoreProcessingInstructions, on); }
    bool get_ignoreWhitespace() const { return m_flags & kIgnoreWhitespace; }
    void set_ignoreWhitespace(bool on) { setFlag(kIgnoreWhitespace, on); }
    bool get_prettyPrinting() const { return m_flags & kPrettyPrinting; }
    void set_prettyPrinting(bool on) { setFlag(kPrettyPrinting, on); }
    // Stored unchanged: a negative indent turns pretty printing off.
    int32_t get_prettyIndent() const { return m_prettyIndent; }
    void set_prettyIndent(int32_t indent) { m_prettyIndent = indent; }
    // Back to the defaults.
    void resetSettings();

    bool prettyPrintingOn() const { return get_prettyPrinting() && m_prettyIndent >= 0; }
    // The child kinds a deep copy leaves out now: comments and processing instructions
    // while they are ignored.
    uint32_t skippedChildKinds() const;

private:
    // A new XML value stands on an empty text node, a new XMLList is empty; construction
    // from a value is the class's own business.
    static ScriptObject* createInstanceProc(ClassClosure* cls);
    void setFlag(uint8_t bit, bool on) { m_flags = on ? uint8_t(m_flags | bit) : uint8_t(m_flags & ~bit); }

    uint8_t m_flags = kIgnoreComments | kIgnoreProcessingInstructions | kIgnoreWhitespace | kPrettyPrinting;
    int32_t m_prettyIndent = 2;
};

class XMLListClass : public ClassClosure {
public:
    explicit XMLListClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    static XMLListClass* of(Toplevel* toplevel);

private:
    static ScriptObject* createInstanceProc(ClassClosure* cls);
};

}  // namespace corvex
