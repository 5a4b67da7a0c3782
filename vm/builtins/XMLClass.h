// The class objects of XML and XMLList. XML's holds the XML settings that parsing,
// copying and printing read at the moment of use.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class MethodEnv;
class ScriptObject;
class String;
class Toplevel;
class XMLListObject;
class XMLObject;

class XMLClass : public ClassClosure {
public:
    enum Setting : uint8_t {
        kIgnoreComments = 1,
        kIgnoreProcessingInstructions = 2,
        kIgnoreWhitespace = 4,
        kPrettyPrinting = 8,
    };
    static constexpr uint8_t kDefaultFlags =
        kIgnoreComments | kIgnoreProcessingInstructions | kIgnoreWhitespace | kPrettyPrinting;
    static constexpr int32_t kDefaultPrettyIndent = 2;

    explicit XMLClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    // The XML class object of toplevel, made on first request.
    static XMLClass* of(Toplevel* toplevel);

    // ToXML: an XML value unchanged, the only item of a one-item list, else the one
    // element (or single node) that the value's text holds; TypeError 1088 otherwise.
    XMLObject* ToXML(Atom value);
    // XML(value): ToXML, with nothing, null or undefined read as the empty string.
    Atom call(int32_t argc, Atom* argv) override;
    // new XML(value): as a call, but an XML or XMLList argument gives a deep copy.
    Atom construct(int32_t argc, Atom* argv) override;

    // ---- the script part: the settings as a plain object, set from one, their defaults
    static Atom settings(MethodEnv* env, XMLClass* self);
    static void setSettings(MethodEnv* env, XMLClass* self, Atom settings);
    static Atom defaultSettings(MethodEnv* env, XMLClass* self);
    // The natives of the five settings.
    static bool get_ignoreComments(MethodEnv*, XMLClass* self) { return self->get_ignoreComments(); }
    static void set_ignoreComments(MethodEnv*, XMLClass* self, bool on) { self->set_ignoreComments(on); }
    static bool get_ignoreProcessingInstructions(MethodEnv*, XMLClass* self) {
        return self->get_ignoreProcessingInstructions();
    }
    static void set_ignoreProcessingInstructions(MethodEnv*, XMLClass* self, bool on) {
        self->set_ignoreProcessingInstructions(on);
    }
    static bool get_ignoreWhitespace(MethodEnv*, XMLClass* self) { return self->get_ignoreWhitespace(); }
    static void set_ignoreWhitespace(MethodEnv*, XMLClass* self, bool on) { self->set_ignoreWhitespace(on); }
    static bool get_prettyPrinting(MethodEnv*, XMLClass* self) { return self->get_prettyPrinting(); }
    static void set_prettyPrinting(MethodEnv*, XMLClass* self, bool on) { self->set_prettyPrinting(on); }
    static int32_t get_prettyIndent(MethodEnv*, XMLClass* self) { return self->get_prettyIndent(); }
    static void set_prettyIndent(MethodEnv*, XMLClass* self, int32_t indent) { self->set_prettyIndent(indent); }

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

    uint8_t m_flags = kDefaultFlags;
    int32_t m_prettyIndent = kDefaultPrettyIndent;
};

class XMLListClass : public ClassClosure {
public:
    explicit XMLListClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    static XMLListClass* of(Toplevel* toplevel);

    // ToXMLList: a list unchanged, an XML value as a one-item list aimed at its parent,
    // else the top-level nodes of the value's text (which may be framed by "<>" and
    // "</>").
    XMLListObject* ToXMLList(Atom value);
    Atom call(int32_t argc, Atom* argv) override;
    // new XMLList(list) holds the same items in a new list without target.
    Atom construct(int32_t argc, Atom* argv) override;

private:
    static ScriptObject* createInstanceProc(ClassClosure* cls);
};

}  // namespace corvex
