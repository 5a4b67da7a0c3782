// The raw text, the format runs and the rich-text members of TextField: a range of the field
// written as a small XML document of its runs (each run's text wrapped in parentheses, so that
// the XML reader keeps its spaces) and such a document read back into a range.
#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFieldObject.h"
#include "kestrel/api/TextFormatObject.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLNodeRecord.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The TextFormat attributes a rich-text document carries, in the order they are written.
const char* const kRichTextFields[] = {"font",        "size",       "color",   "bold",        "italic",
                                       "underline",   "url",        "target",  "align",       "leftMargin",
                                       "rightMargin", "indent",     "leading", "blockIndent", "kerning",
                                       "letterSpacing", "display"};

struct RichRun {
    int32_t begin, end;
};

// The spans of characters that share both their character and their paragraph format, cut to
// begin..end.
std::vector<RichRun> RichFormatRuns(const EditText& f, int32_t begin, int32_t end) {
    std::vector<RichRun> runs;
    int32_t at = 0, runStart = 0;
    int32_t lastChar = -1, lastPara = -1;
    f.VisitChars(0, f.TextLength(), [&](const EditChar& c) {
        if (c.charFormat != lastChar || c.paraFormat != lastPara) {
            if (at > 0) runs.push_back({runStart, at});
            runStart = at;
            lastChar = c.charFormat, lastPara = c.paraFormat;
        }
        ++at;
    });
    if (at > 0) runs.push_back({runStart, at});
    std::vector<RichRun> cut;
    for (const RichRun& r : runs) {
        const int32_t b = std::max(r.begin, begin), e = std::min(r.end, end);
        if (b < e) cut.push_back({b, e});
    }
    return cut;
}

void AppendRichEscaped(std::u16string* out, const std::u16string& text, bool attribute) {
    for (char16_t c : text) {
        switch (c) {
        case u'&': *out += u"&amp;"; break;
        case u'<': *out += u"&lt;"; break;
        case u'>': *out += u"&gt;"; break;
        case u'"':
            if (attribute) {
                *out += u"&quot;";
                break;
            }
            [[fallthrough]];
        default:
            if (attribute && (c == u'\n' || c == u'\r' || c == u'\t')) {
                *out += c == u'\n' ? u"&#xA;" : c == u'\r' ? u"&#xD;" : u"&#x9;";
            } else {
                out->push_back(c);
            }
        }
    }
}

std::u16string RichUnitsOf(String* s) { return s ? TextUnitsOf(s) : std::u16string(); }

Atom RichMember(Toplevel* t, Atom object, const char* name) { return PublicMember(t, object, name); }

void SetRichMember(Toplevel* t, Atom object, String* name, Atom value) {
    AvmCore* core = t->core();
    Multiname mn(core->findPublicNamespace(), core->internString(name));
    t->setproperty(object, &mn, value, static_cast<ScriptObject*>(atomPtr(object))->vtable());
}

// One document's runs going into a field, one after the other from `begin`.
struct RichTextInsertion {
    MethodEnv* env;
    TextFieldObject* self;
    int32_t beginIndex, endIndex;
    bool pasting;
    bool sawFormat;
    // The field had no room left for the next run.
    bool stopped;
    // Every "textformat" element below `node`, in document order.
    void InsertBelow(XMLNodeRecord* node);
    void Insert(XMLNodeRecord* element);
};

}  // namespace

#define KESTREL_RICH_FIELD_OR(fallback) \
    EditText* f = self->field();        \
    if (!f) return fallback

String* TextFieldObject::getRawText(MethodEnv* env, TextFieldObject* self) {
    KESTREL_RICH_FIELD_OR(env->core()->internConstantStringLatin1(""));
    // Line feeds kept, carriage returns dropped.
    return StringOfTextUnits(env, f->GetTextRange(0, f->TextLength(), 0));
}

ArrayObject* TextFieldObject::getTextRuns(MethodEnv* env, TextFieldObject* self, int32_t beginIndex,
                                          int32_t endIndex) {
    Toplevel* t = env->toplevel();
    auto* arrays = static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    EditText* f = self->field();
    const int32_t length = f ? f->TextLength() : 0;
    endIndex = std::min(endIndex, length);
    beginIndex = std::max(beginIndex, 0);
    if (endIndex < beginIndex) {
        AvmCore* core = env->core();
        CallerTop(env)->throwArgumentError2(PlayerErrorId::kParameterWrongType, core->internConstantStringLatin1("0"),
                                            core->internConstantStringLatin1("TextField"));
    }
    if (!f) return out;
    ClassClosure* runClass = Top(env)->findClassByName("kestrel.text.TextRun");
    for (const RichRun& r : RichFormatRuns(*f, beginIndex, endIndex)) {
        TextFormatObject* format = TextFormatObject::make(env, TextFormatRecord::FromRange(*f, r.begin, r.end));
        Atom argv[4] = {nullObjectAtom, env->core()->intToAtom(r.begin), env->core()->intToAtom(r.end),
                        format->toAtom()};
        Atom run = runClass->construct(3, argv);
        out->push(&run, 1);
    }
    return out;
}

// The document of getXMLText as markup, for the XML reader to make the document of.
static String* RichTextMarkup(MethodEnv* env, ArrayObject* runs, const EditText* f) {
    Toplevel* t = env->toplevel();
    AvmCore* core = env->core();
    std::u16string markup = u"<kestrelrichtext version=\"1\">";
    for (uint32_t i = 0; i < runs->getLength(); ++i) {
        const Atom run = runs->getUintProperty(i);
        const int32_t b = AvmCore::integer(RichMember(t, run, "beginIndex"));
        const int32_t e = AvmCore::integer(RichMember(t, run, "endIndex"));
        const Atom format = RichMember(t, run, "textFormat");
        markup += u"<textformat";
        for (const char* name : kRichTextFields) {
            const Atom value = RichMember(t, format, name);
            if (isNullOrUndefined(value)) continue;
            markup += u" ";
            markup += std::u16string(name, name + std::char_traits<char>::length(name));
            markup += u"=\"";
            AppendRichEscaped(&markup, RichUnitsOf(core->string(value)), true);
            markup += u"\"";
        }
        markup += u">(";
        // The run's own characters, every line end as a return: the raw text leaves out the
        // returns that end HTML paragraphs, so its indexes are not the runs' and a paragraph
        // break would be lost on the way.
        std::u16string text;
        if (f)
            f->VisitChars(b, e, [&](const EditChar& c) {
                text.push_back(c.code == 10 || c.code == 13 ? u'\r' : char16_t(c.code));
            });
        AppendRichEscaped(&markup, text, false);
        markup += u")</textformat>";
    }
    markup += u"</kestrelrichtext>";
    return StringOfTextUnits(env, markup);
}

String* TextFieldObject::getXMLText(MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex) {
    ArrayObject* runs = getTextRuns(env, self, beginIndex, endIndex);
    String* markup = RichTextMarkup(env, runs, self->field());
    return XMLObject::createFromText(XMLClass::of(env->toplevel()), markup, nullptr)->toXMLString();
}

void TextFieldObject::insertXMLText(MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex,
                                    String* richText, bool pasting) {
    // Script errors unwind past this frame without running destructors: from here on only
    // collected strings and plain values live.
    Toplevel* t = env->toplevel();
    AvmCore* core = env->core();
    XMLObject* document = XMLObject::createFromText(XMLClass::of(t), richText ? richText : core->emptyString(), nullptr);
    XMLNodeRecord* root = document->node();
    String* version = nullptr;
    for (uint32_t i = 0; root && i < root->numAttributes(); ++i) {
        XMLNodeRecord* a = root->getAttributeAt(i);
        if (a && a->localName() && a->localName()->equalsLatin1("version")) version = a->getValue();
    }
    if (!version || !version->equalsLatin1("1")) CallerTop(env)->throwError(PlayerErrorId::kRichTextUnreadable);
    if (beginIndex > endIndex) std::swap(beginIndex, endIndex);
    RichTextInsertion insertion{env, self, beginIndex, endIndex, pasting, false, false};
    if (root) insertion.InsertBelow(root);
    if (!insertion.sawFormat) replaceText(env, self, beginIndex, endIndex, core->emptyString());
}

void RichTextInsertion::InsertBelow(XMLNodeRecord* node) {
    for (uint32_t i = 0; i < node->numChildren() && !stopped; ++i) {
        XMLNodeRecord* child = node->getChildAt(i);
        if (!child || child->getKind() != XMLNodeRecord::kElement) continue;
        if (child->localName() && child->localName()->equalsLatin1("textformat")) Insert(child);
        if (!stopped) InsertBelow(child);
    }
}

void RichTextInsertion::Insert(XMLNodeRecord* element) {
    sawFormat = true;
    Toplevel* t = env->toplevel();
    AvmCore* core = env->core();
    Atom noArgs[1] = {nullObjectAtom};
    const Atom format = Top(env)->findClassByName("kestrel.text.TextFormat")->construct(0, noArgs);
    for (uint32_t i = 0; i < element->numAttributes(); ++i) {
        XMLNodeRecord* a = element->getAttributeAt(i);
        if (!a || !a->localName()) continue;
        String* name = a->localName();
        String* value = a->getValue() ? a->getValue() : core->emptyString();
        // Kerning is a flag as these are: the text "false" would turn it on.
        const bool flag = name->equalsLatin1("bold") || name->equalsLatin1("italic") ||
                          name->equalsLatin1("underline") || name->equalsLatin1("kerning");
        SetRichMember(t, format, name, flag ? (value->equalsLatin1("true") ? trueAtom : falseAtom) : value->toAtom());
    }
    String* text = core->emptyString();
    for (uint32_t i = 0; i < element->numChildren(); ++i) {
        XMLNodeRecord* child = element->getChildAt(i);
        if (child && (child->getKind() == XMLNodeRecord::kText || child->getKind() == XMLNodeRecord::kCDATA) && child->getValue())
            text = core->concatStrings(text, child->getValue());
    }
    // The parentheses round the run's text.
    text = text->length() >= 2 ? text->substring(core, 1, text->length() - 1) : core->emptyString();
    const int32_t maxChars = TextFieldObject::get_maxChars(env, self);
    if (maxChars > 0 && pasting) {
        const int64_t room = int64_t(maxChars) - TextFieldObject::get_length(env, self) + (int64_t(endIndex) - beginIndex);
        if (room <= 0) {
            stopped = true;
            return;
        }
        if (text->length() > room) text = text->substring(core, 0, int32_t(room));
    }
    TextFieldObject::replaceText(env, self, beginIndex, endIndex, text);
    const int32_t insertedEnd = beginIndex + text->length();
    // An empty run has no characters to take its format.
    if (insertedEnd > beginIndex)
        TextFieldObject::setTextFormat(env, self, static_cast<ScriptObject*>(atomPtr(format)), beginIndex, insertedEnd);
    beginIndex = endIndex = insertedEnd;
    if (pasting) TextFieldObject::setSelection(env, self, beginIndex, endIndex);
}

String* TextFieldObject::copyRichText(MethodEnv* env, TextFieldObject* self) {
    return getXMLText(env, self, get_selectionBeginIndex(env, self), get_selectionEndIndex(env, self));
}

bool TextFieldObject::pasteRichText(MethodEnv* env, TextFieldObject* self, String* richText) {
    Top(env)->checkNull(richText, "richText");
    const int32_t begin = get_selectionBeginIndex(env, self), end = get_selectionEndIndex(env, self);
    Exception* failed = catchException(env->core(), [&] { insertXMLText(env, self, begin, end, richText, true); });
    return failed == nullptr;
}

#undef KESTREL_RICH_FIELD_OR

}  // namespace kestrel_api
