// The core's side of script errors: building the message of an error id and throwing
// an instance of an error class.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorMessages.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"

namespace corvex {

namespace {

// What a text writer prints into a builder, as a new string.
template <typename Print>
String* printedString(AvmCore* core, Print print) {
    // The writer only borrows the builder through its sink, so the text must be taken from the
    // builder here, while both are still alive.
    StringBuilder builder(core->getGC());
    TextWriter writer(core);
    writer.setSink(&builder);
    print(writer);
    return builder.toString(core);
}

}  // namespace

// The message is built first, then handed with the id to the error class's constructor. Slot 0 of
// argv is the receiver, which the count of 2 leaves out.
void AvmCore::throwErrorV(ClassClosure* errorClass, int32_t errorID, String* a1, String* a2, String* a3) {
    String* message = formatErrorMessage(errorID, a1, a2, a3);
    Atom argv[3] = {nullObjectAtom, message->toAtom(), intToAtom(errorID)};
    throwAtom(errorClass->construct(2, argv));
}

String* AvmCore::formatErrorMessage(int32_t errorID, String* a1, String* a2, String* a3) {
    String* format = getErrorMessage(errorID);
    if (!format) return emptyString();
    // The buffer has to outlive the formatting call, since c_str() points into it.
    StringUTF8Buffer utf8(format);
    return printedString(this, [&](TextWriter& w) { w.formatMessage(utf8.c_str(), a1, a2, a3); });
}

String* AvmCore::getErrorMessage(int32_t errorID) {
    String* text = String::concat(this, internConstantStringLatin1("Error #"), internInt(errorID));
    // Without a debugger the text stops at the number, as in "Error #1009", and the tables are not
    // searched.
    if (!debugger) return text;
    int32_t language = determineLanguage();
    // An embedder's language outside the tables reads the English texts.
    if (language < 0 || language >= kErrorLanguages) language = 0;
    // The texts of one language lie together, kErrorMessageCount of them, so language 2 starts 2 *
    // kErrorMessageCount entries in.
    String* localized = errorTextFromTable(errorID, kErrorIdIndexPairs,
                                           kErrorMessageTexts + language * kErrorMessageCount, kErrorMessageCount);
    if (!localized) return text;
    text = String::concat(this, text, internConstantStringLatin1(": "));
    return String::concat(this, text, localized);
}

// Binary search over pairs of id and text index, which must be sorted by ascending id. count is
// the number of pairs, not of integers: pair 3 has its id at pairs[6] and its text index at
// pairs[7]. A count of 0 leaves hi at -1 and gives null.
String* AvmCore::errorTextFromTable(int32_t errorID, const int32_t* pairs, const char* const* texts, int32_t count) {
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t id = pairs[2 * mid];
        if (id == errorID) return newStringUTF8(texts[pairs[2 * mid + 1]]);
        if (id < errorID) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

// A negative language counts as unset and is stored as 0. Too large a value is returned unchanged,
// so the caller must check the upper bound before indexing.
int32_t AvmCore::determineLanguage() {
    if (m_language < 0) m_language = 0;
    return m_language;
}

String* AvmCore::multinameToString(const Multiname* name) {
    if (!name) return emptyString();
    return printedString(this, [&](TextWriter& w) { w.writeMultiname(*name); });
}

String* AvmCore::namespaceSetToString(const NamespaceSet* set) {
    return printedString(this, [&](TextWriter& w) { w.writeNamespaceSet(set); });
}

String* AvmCore::methodToString(const MethodInfo* m) {
    if (!m) return emptyString();
    return printedString(this, [&](TextWriter& w) { w.writeMethod(m); });
}

String* AvmCore::traitsToString(const Traits* t) {
    if (!t) return internConstantStringLatin1("*");
    Traits* classTraits = builtinTraits(BUILTIN_class);
    return printedString(this, [&](TextWriter& writer) {
        // Traits that derive directly from the class type and have instance traits are shown by
        // the latter, as in "class Foo". t is captured by reference, and the lines below read the
        // replaced value.
        if (classTraits && t->base() == classTraits && t->itraits()) {
            writer.write("class ");
            t = t->itraits();
        }
        String* uri = t->ns() ? t->ns()->getURI() : nullptr;
        // A missing or empty URI also drops the dot, giving "Foo" rather than ".Foo".
        if (uri && uri->length() > 0) writer.writeString(uri).write(".");
        if (t->name()) writer.writeString(t->name());
        else writer.write("(null)");
    });
}

}  // namespace corvex
