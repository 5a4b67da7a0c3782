// The text classes: TextFormat, whose objects each hold one text-format record of the field
// engine (kestrel/text/field/TextFormatRecord.h), and TextField, the class of text fields'
// objects, with the methods that read and write a field's formats.
#include <array>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/TextFieldEditNatives.h"
#include "kestrel/avm1/natives/TextFieldProperties.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/avm1/natives/TextFieldStyleSheet.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace avm1 {
namespace natives {

namespace {

struct TextFormatPeer : NativePeer {
    TextFormatRecord record;
};

TextFormatRecord* TextFormatOf(const ScriptAtom& v) {
    ScriptObject* o = v.AsObject();
    auto* peer = o ? dynamic_cast<TextFormatPeer*>(o->GetNativePeer()) : nullptr;
    return peer ? &peer->record : nullptr;
}

std::u16string TextFormatUnits(Interpreter& in, const ScriptAtom& v) {
    StringRep16* s = in.ToString(v);
    return std::u16string(reinterpret_cast<const char16_t*>(s->GetChars()), size_t(s->Length()));
}

// Format texts are Unicode whatever the movie's version.
ScriptAtom TextFormatString(const std::u16string& t) {
    return ScriptAtom::String((
        StringRep16::CreateExact(heap::Current(), reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), false)));
}

// To the nearest integer, ties to even; NaN is 0.
int32_t TextFormatRounded(double d) {
    if (std::isnan(d)) return 0;
    return int32_t(std::clamp(std::nearbyint(d), double(INT32_MIN), double(INT32_MAX)));
}

constexpr const char* kTextAlignNames[] = {"left", "right", "center", "justify"};
constexpr const char* kTextDisplayNames[] = {"block", "inline", "none"};

int32_t TextAlignCode(const std::string& word) {
    for (int32_t i = 0; i < 4; ++i)
        if (strcasecmp(word.c_str(), kTextAlignNames[i]) == 0) return i;
    return -1;
}

enum class FormatAttr {
    kFont,
    kSize,
    kColor,
    kUrl,
    kTarget,
    kBold,
    kItalic,
    kUnderline,
    kAlign,
    kLeftMargin,
    kRightMargin,
    kIndent,
    kLeading,
    kBlockIndent,
    kTabStops,
    kBullet,
    kDisplay,
    kKerning,
    kLetterSpacing,
};

// The properties in the order the prototype lists them; the last two from version 8 on.
struct FormatProperty {
    const char* name;
    FormatAttr attr;
    uint32_t bit;  // 0: always present
};
constexpr FormatProperty kFormatProperties[] = {
    {"font", FormatAttr::kFont, TextFormatRecord::kFont},
    {"size", FormatAttr::kSize, TextFormatRecord::kSize},
    {"color", FormatAttr::kColor, TextFormatRecord::kColor},
    {"url", FormatAttr::kUrl, TextFormatRecord::kUrl},
    {"target", FormatAttr::kTarget, TextFormatRecord::kTarget},
    {"bold", FormatAttr::kBold, TextFormatRecord::kBold},
    {"italic", FormatAttr::kItalic, TextFormatRecord::kItalic},
    {"underline", FormatAttr::kUnderline, TextFormatRecord::kUnderline},
    {"align", FormatAttr::kAlign, TextFormatRecord::kAlign},
    {"leftMargin", FormatAttr::kLeftMargin, TextFormatRecord::kLeftMargin},
    {"rightMargin", FormatAttr::kRightMargin, TextFormatRecord::kRightMargin},
    {"indent", FormatAttr::kIndent, TextFormatRecord::kIndent},
    {"leading", FormatAttr::kLeading, TextFormatRecord::kLeading},
    {"blockIndent", FormatAttr::kBlockIndent, TextFormatRecord::kBlockIndent},
    {"tabStops", FormatAttr::kTabStops, TextFormatRecord::kTabStops},
    {"bullet", FormatAttr::kBullet, TextFormatRecord::kBullet},
    {"display", FormatAttr::kDisplay, 0},
    {"kerning", FormatAttr::kKerning, TextFormatRecord::kKerning},
    {"letterSpacing", FormatAttr::kLetterSpacing, TextFormatRecord::kLetterSpacing},
};
constexpr size_t kFormatPropertiesBefore8 = 17;

ScriptAtom GetFormatAttr(Interpreter& in, const TextFormatRecord& r, const FormatProperty& p) {
    if (p.bit && !r.Has(p.bit)) return ScriptAtom::Null();
    switch (p.attr) {
        case FormatAttr::kFont:
            return TextFormatString(r.font);
        case FormatAttr::kUrl:
            return TextFormatString(r.url);
        case FormatAttr::kTarget:
            return TextFormatString(r.target);
        case FormatAttr::kSize:
            return ScriptAtom::Int(r.size);
        case FormatAttr::kColor:
            return ScriptAtom::Int(int32_t(r.color));
        case FormatAttr::kLeftMargin:
            return ScriptAtom::Int(r.leftMargin);
        case FormatAttr::kRightMargin:
            return ScriptAtom::Int(r.rightMargin);
        case FormatAttr::kIndent:
            return ScriptAtom::Int(r.indent);
        case FormatAttr::kLeading:
            return ScriptAtom::Int(r.leading);
        case FormatAttr::kBlockIndent:
            return ScriptAtom::Int(r.blockIndent);
        case FormatAttr::kBold:
            return ScriptAtom::Boolean(r.bold);
        case FormatAttr::kItalic:
            return ScriptAtom::Boolean(r.italic);
        case FormatAttr::kUnderline:
            return ScriptAtom::Boolean(r.underline);
        case FormatAttr::kBullet:
            return ScriptAtom::Boolean(r.bullet);
        case FormatAttr::kKerning:
            return ScriptAtom::Boolean(r.kerning);
        case FormatAttr::kLetterSpacing:
            return ScriptAtom::Number(r.letterSpacing);
        case FormatAttr::kAlign:
            return ScriptAtom::Utf8(kTextAlignNames[std::clamp(r.align, 0, 3)]);
        case FormatAttr::kDisplay:
            return ScriptAtom::Utf8(kTextDisplayNames[std::clamp(r.display, 0, 2)]);
        case FormatAttr::kTabStops: {
            AtomVector stops;
            for (int32_t s : r.tabStops) stops.push_back(ScriptAtom::Int(s));
            return ScriptAtom::Object(in.NewArray(stops));
        }
    }
    return ScriptAtom();
}

void SetFormatAttr(Interpreter& in, TextFormatRecord& r, const FormatProperty& p, const ScriptAtom& v) {
    const bool v8 = in.Version() >= 8;
    if (p.attr != FormatAttr::kAlign && p.attr != FormatAttr::kDisplay && v.IsNullish()) {
        r.Set(p.bit, false);
        return;
    }
    // Before version 8 whole numbers, negative ones 0; from 8 rounded numbers.
    auto margin = [&](bool keepNegative) {
        if (!v8) return std::max(in.ToInt32(v), 0);
        const double d = in.ToNumber(v);
        return keepNegative || d >= 0 ? TextFormatRounded(d) : 0;
    };
    switch (p.attr) {
        case FormatAttr::kFont:
            r.SetFont(TextFormatUnits(in, v));
            return;
        case FormatAttr::kSize:
            r.size = v8 ? TextFormatRounded(in.ToNumber(v)) : in.ToInt32(v);
            break;
        case FormatAttr::kColor:
            r.color = uint32_t(in.ToInt32(v));
            break;
        case FormatAttr::kUrl:
            r.url = TextFormatUnits(in, v);
            break;
        case FormatAttr::kTarget:
            r.target = TextFormatUnits(in, v);
            break;
        case FormatAttr::kBold:
            r.bold = in.ToBoolean(v);
            break;
        case FormatAttr::kItalic:
            r.italic = in.ToBoolean(v);
            break;
        case FormatAttr::kUnderline:
            r.underline = in.ToBoolean(v);
            break;
        case FormatAttr::kBullet:
            r.bullet = in.ToBoolean(v);
            break;
        case FormatAttr::kKerning:
            r.kerning = in.ToBoolean(v);
            break;
        case FormatAttr::kAlign: {
            const int32_t code = v.IsNullish() ? -1 : TextAlignCode(in.ToUtf8(v));
            if (code < 0) return;
            r.align = code;
            break;
        }
        case FormatAttr::kLeftMargin:
            r.leftMargin = margin(false);
            break;
        case FormatAttr::kRightMargin:
            r.rightMargin = margin(false);
            break;
        case FormatAttr::kIndent:
            r.indent = margin(true);
            break;
        case FormatAttr::kLeading:
            r.leading = margin(true);
            break;
        case FormatAttr::kBlockIndent:
            r.blockIndent = margin(true);
            break;
        case FormatAttr::kDisplay: {
            const std::string word = in.ToUtf8(v);
            r.display = word == "inline" ? 1 : word == "none" ? 2 : 0;
            return;
        }
        case FormatAttr::kLetterSpacing:
            r.letterSpacing = in.ToNumber(v);
            break;
        case FormatAttr::kTabStops: {
            ScriptObject* list = in.ToObject(v);
            if (!list) return;
            const int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
            if (n < 1) {
                // Emptied; whether the stops read as present stays as it was.
                r.tabStops.clear();
                return;
            }
            std::vector<int32_t> stops;
            for (int32_t i = 0; i < n && NativeAccess::Step(in); ++i) {
                const ScriptAtom e = in.GetMemberUtf8(list, std::to_string(i).c_str());
                stops.push_back(v8 ? TextFormatRounded(in.ToNumber(e)) : in.ToInt32(e));
            }
            r.SetTabStops(stops.data(), int32_t(stops.size()));
            return;
        }
    }
    r.Set(p.bit, true);
}

constexpr int32_t kTextFormatClass = 110;
// The per-instance getTextExtent function's index.
constexpr int32_t kTextExtentIndex = 43;

// The TextFormat prototype of each global object, which the formats fields make take even
// when a script took the class's name away; one store per interpreter.
using TextFormatPrototypes = std::unordered_map<const ScriptObject*, ScriptObject*>;
const char kTextFormatPrototypesKey[] = "avm1.text-format-prototypes";

TextFormatPrototypes& PrototypesOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kTextFormatPrototypesKey);
    if (!slot) slot = std::make_shared<TextFormatPrototypes>();
    return *static_cast<TextFormatPrototypes*>(slot.get());
}

// The properties go on the prototype of the first format made with it, by that movie's
// version: the k-th reads with index 2k + 1 and stores with 2k + 2.
void InstallFormatProperties(Interpreter& in, ScriptObject* o) {
    static const auto kNames = [] {
        std::array<const char*, std::size(kFormatProperties)> names{};
        for (size_t k = 0; k < std::size(kFormatProperties); ++k) names[k] = kFormatProperties[k].name;
        return names;
    }();
    SetPrototypeNativeAccessors(in, o, kTextFormatClass, kNames.data(),
                                in.Version() >= 8 ? kNames.size() : kFormatPropertiesBefore8, 1, 0);
}

ScriptAtom FormatPropertyCall(NativeCall& c, int32_t index) {
    const size_t k = size_t(index - 1) / 2;
    if (index < 1 || k >= std::size(kFormatProperties)) return ScriptAtom();
    const FormatProperty& p = kFormatProperties[k];
    TextFormatRecord* r = TextFormatOf(c.thisValue);
    if (index % 2 == 1) return r ? GetFormatAttr(c.interp, *r, p) : ScriptAtom();
    if (r && !c.args.empty()) SetFormatAttr(c.interp, *r, p, c.args[0]);
    return ScriptAtom();
}

// Makes `o` a TextFormat holding `record`.
void MakeTextFormat(Interpreter& in, ScriptObject* o, TextFormatRecord record) {
    InstallFormatProperties(in, o);
    if (ScriptObject* extent = CreateNativeFunction(in, kTextFormatClass, kTextExtentIndex, false))
        o->SetMemberByName("getTextExtent", ScriptAtom::Object(extent));
    auto peer = NewPeer<TextFormatPeer>(in.Heap());
    peer->record = std::move(record);
    o->SetKind(ObjectKind::kTextFormat);
    o->SetNativePeer(peer);
    ShowInstance(in, o);
}

// An instance of the global TextFormat class as it stands; the built-in prototype when a
// script took the name away.
ScriptObject* NewTextFormat(Interpreter& in, TextFormatRecord record) {
    const TextFormatPrototypes& protos = PrototypesOf(in);
    const auto at = protos.find(in.Global());
    ScriptObject* o = NewInstanceOfGlobalClass(in, "TextFormat", at == protos.end() ? nullptr : at->second);
    MakeTextFormat(in, o, std::move(record));
    return o;
}

// The constructor's arguments, in order, as the setters take them, except that the numbers
// are whole numbers and the alignment a word (anything else sets nothing).
TextFormatRecord FormatFromArguments(NativeCall& c) {
    Interpreter& in = c.interp;
    TextFormatRecord r;
    auto given = [&](size_t i) { return i < c.args.size() && !c.args[i].IsNullish(); };
    if (given(0)) r.SetFont(TextFormatUnits(in, c.args[0]));
    const struct {
        size_t arg;
        int32_t TextFormatRecord::*field;
        uint32_t bit;
    } numbers[] = {{1, &TextFormatRecord::size, TextFormatRecord::kSize},
                   {9, &TextFormatRecord::leftMargin, TextFormatRecord::kLeftMargin},
                   {10, &TextFormatRecord::rightMargin, TextFormatRecord::kRightMargin},
                   {11, &TextFormatRecord::indent, TextFormatRecord::kIndent},
                   {12, &TextFormatRecord::leading, TextFormatRecord::kLeading}};
    const struct {
        size_t arg;
        bool TextFormatRecord::*field;
        uint32_t bit;
    } switches[] = {{3, &TextFormatRecord::bold, TextFormatRecord::kBold},
                    {4, &TextFormatRecord::italic, TextFormatRecord::kItalic},
                    {5, &TextFormatRecord::underline, TextFormatRecord::kUnderline},
                    {14, &TextFormatRecord::kerning, TextFormatRecord::kKerning}};
    for (const auto& n : numbers) {
        if (given(n.arg)) {
            r.*n.field = in.ToInt32(c.args[n.arg]);
            r.Set(n.bit, true);
        }
    }
    for (const auto& s : switches) {
        if (given(s.arg)) {
            r.*s.field = in.ToBoolean(c.args[s.arg]);
            r.Set(s.bit, true);
        }
    }
    if (given(2)) {
        r.color = uint32_t(in.ToInt32(c.args[2]));
        r.Set(TextFormatRecord::kColor, true);
    }
    if (given(6)) {
        r.url = TextFormatUnits(in, c.args[6]);
        r.Set(TextFormatRecord::kUrl, true);
    }
    if (given(7)) {
        r.target = TextFormatUnits(in, c.args[7]);
        r.Set(TextFormatRecord::kTarget, true);
    }
    if (given(8)) {
        if (const int32_t code = TextAlignCode(in.ToUtf8(c.args[8])); code >= 0) {
            r.align = code;
            r.Set(TextFormatRecord::kAlign, true);
        }
    }
    if (given(13)) {
        r.letterSpacing = in.ToNumber(c.args[13]);
        r.Set(TextFormatRecord::kLetterSpacing, true);
    }
    return r;
}

// getTextExtent(text [, width]): the text measured in a field of the format, by itself; the
// field wraps at the width when one is given.
ScriptAtom TextExtent(NativeCall& c) {
    Interpreter& in = c.interp;
    const TextFormatRecord* r = TextFormatOf(c.thisValue);
    if (!r || c.Arg(0).IsNullish()) return ScriptAtom();
    const int32_t width = c.args.size() >= 2 ? std::max(in.ToInt32(c.args[1]), 0) : 0;
    const std::u16string text = TextFormatUnits(in, c.args[0]);
    const int32_t version = in.Version();
    double w = 0, h = 0, ascent = 0, descent = 0;
    if (!text.empty()) {
        ScriptThread* from = in.RunningTimeline();
        if (!from && in.Clips()) from = in.Clips()->Root();
        EditText field(nullptr, from ? from->movie : nullptr);
        field.caretCharFormat.Reset(0xFF000000);
        if (version < 7) {
            // Older movies get the measures as the field keeps them, in twips.
            r->ApplyToNewTextFormat(field);
            field.SetText(text, false);
            w = field.GetTextWidth();
            h = field.GetTextHeight();
        } else {
            field.autoSize = 1;
            field.SetDefinedBounds(
                SRECT::Make(0, width ? int32_t(std::min<int64_t>(int64_t(width) * 20, INT32_MAX)) : 20, 0, 2000));
            r->ApplyToNewTextFormat(field);
            if (width) field.flags |= EditText::kWordWrap;
            field.SetText(text, false);
            r->ApplyToRange(field, 0, field.TextLength());
            const LineMetrics m = field.GetLineMetrics(0);
            w = field.GetTextWidth() / kTwipsPerPixel;
            h = field.GetTextHeight() / kTwipsPerPixel;
            ascent = m.ascent / kTwipsPerPixel;
            descent = m.descent / kTwipsPerPixel;
        }
    }
    if (version < 8) {
        w = std::trunc(w), h = std::trunc(h), ascent = std::trunc(ascent), descent = std::trunc(descent);
    }
    ScriptObject* out = in.NewObject();
    in.SetMemberByName(out, "width", ScriptAtom::Number(w));
    in.SetMemberByName(out, "height", ScriptAtom::Number(h));
    if (version >= 7) {
        const double fieldWidth = w == 0 ? 0 : (width ? double(width) : w + 4);
        in.SetMemberByName(out, "textFieldWidth", ScriptAtom::Number(fieldWidth));
        in.SetMemberByName(out, "textFieldHeight", ScriptAtom::Number(h == 0 ? 0 : h + 4));
        in.SetMemberByName(out, "ascent", ScriptAtom::Number(ascent));
        in.SetMemberByName(out, "descent", ScriptAtom::Number(descent));
    }
    return ScriptAtom::Object(out);
}

}  // namespace

const TextFormatRecord* TextFormatRecordOf(ScriptObject* o) { return TextFormatOf(ScriptAtom::Object(o)); }

namespace {

// The field behind a TextField receiver, and its node; null for anything else.
EditText* ReceiverField(const NativeCall& c, SObject** node = nullptr) {
    ScriptObject* o = c.thisValue.AsObject();
    ScriptThread* clip = o && c.interp.Clips() ? o->GetSObject() : nullptr;
    SObject* n = clip && !clip->closed ? clip->rootObject : nullptr;
    if (node) *node = n;
    EditText* field = n ? n->TextField() : nullptr;
    // A method sees the field laid out as a change left it.
    if (field) field->LayOutIfPending();
    return field;
}

// setTextFormat and setNewTextFormat: ([begin [, end],] format). One argument formats the
// whole text, or the format of new text for `forNewText`; a range of -1 to -1 always means
// the format of new text.
ScriptAtom SetFieldFormat(NativeCall& c, bool forNewText) {
    SObject* node = nullptr;
    EditText* field = ReceiverField(c, &node);
    // A field styled by a sheet takes its formats from the sheet alone.
    if (!field || c.args.empty() || field->HasStyleSheet()) return ScriptAtom();
    Interpreter& in = c.interp;
    int32_t begin = 0, end = field->TextLength();
    size_t formatArg = 0;
    if (c.args.size() == 1) {
        if (forNewText) begin = end = -1;
    } else {
        begin = in.ToInt32(c.args[0]);
        end = c.args.size() == 2 ? begin + 1 : in.ToInt32(c.args[1]);
        formatArg = c.args.size() == 2 ? 1 : 2;
    }
    ScriptObject* format = c.args[formatArg].IsNullish() ? nullptr : in.ToObject(c.args[formatArg]);
    const TextFormatRecord* r = format ? TextFormatOf(ScriptAtom::Object(format)) : nullptr;
    if (!r) return ScriptAtom();
    if (begin == -1 && end == -1) {
        r->ApplyToNewTextFormat(*field);
        return ScriptAtom();
    }
    if (r->ApplyToRange(*field, begin, end)) node->Modify(SObject::kChanged);
    return ScriptAtom();
}

// The tabStops setter's list is copied first, each object element as its number, so that the
// setter reads values no script can change while it reads them.
void SnapshotTabStops(NativeCall& c) {
    Interpreter& in = c.interp;
    ScriptObject* list = c.args.empty() ? nullptr : c.args[0].AsObject();
    if (!list) return;
    const int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
    AtomVector items;
    for (int32_t i = 0; i < n && NativeAccess::Step(in); ++i) {
        ScriptAtom e = in.GetMemberUtf8(list, std::to_string(i).c_str());
        items.push_back(e.IsObject() ? ScriptAtom::Number(in.ToNumber(e)) : e);
    }
    c.args[0] = ScriptAtom::Object(in.NewArray(items));
}

// Object arguments become the texts and numbers the call reads, in argument order, before the
// receiver is looked at: script code that a conversion runs meets no half-made format.
void ConvertFormatArguments(NativeCall& c, int32_t index) {
    enum Want : uint8_t { kKeep, kText, kNumber };
    // The constructor's font, size, color, url, target, align and the four margins; the
    // switches and letterSpacing are read as they are.
    static constexpr Want kConstructor[] = {kText, kNumber, kNumber, kKeep, kKeep, kKeep, kText,
                                            kText, kText, kNumber, kNumber, kNumber, kNumber};
    auto convert = [&](size_t i, Want want) {
        if (want == kText) ArgumentToText(c, i);
        if (want == kNumber) ArgumentToNumber(c, i);
    };
    if (index == 0) {
        for (size_t i = 0; i < std::size(kConstructor); ++i) convert(i, kConstructor[i]);
        return;
    }
    const size_t k = size_t(index - 1) / 2;
    if (index < 2 || index % 2 != 0 || k >= std::size(kFormatProperties)) return;
    switch (kFormatProperties[k].attr) {
        case FormatAttr::kFont:
        case FormatAttr::kUrl:
        case FormatAttr::kTarget:
        case FormatAttr::kAlign:
        case FormatAttr::kDisplay:
            return convert(0, kText);
        case FormatAttr::kTabStops:
            return SnapshotTabStops(c);
        case FormatAttr::kBold:
        case FormatAttr::kItalic:
        case FormatAttr::kUnderline:
        case FormatAttr::kBullet:
        case FormatAttr::kKerning:
            return;
        default:
            return convert(0, kNumber);
    }
}

ScriptAtom ConstructTextFormat(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!c.construct || !FreshObject(self)) return ScriptAtom();
    MakeTextFormat(c.interp, self, FormatFromArguments(c));
    return ScriptAtom();
}

void InstallTextFormat(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    // Formats made for fields need the class even when a script took its name away.
    in.AddRoot(proto);
    PrototypesOf(in)[in.Global()] = proto;
    NativeClassIn(in, in.Global(), "TextFormat", proto, kTextFormatClass, 0);
}

// A field is the first listener of its own events.
void GiveOwnListeners(Interpreter& in, ScriptObject* field) {
    field->SetMemberByName(kListenersMember, ScriptAtom::Object(in.NewArray({ScriptAtom::Object(field)})), kHidden);
}

ScriptAtom ConstructTextField(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (c.construct && FreshObject(self)) {
        AddTextFieldProperties(c.interp, self);
        self->SetKind(ObjectKind::kTextField);
        GiveOwnListeners(c.interp, self);
        ShowInstance(c.interp, self);
    }
    return ScriptAtom();
}

// getTextFormat([begin [, end]]): the attributes common to the range.
ScriptAtom GetFieldFormat(NativeCall& c) {
    EditText* field = ReceiverField(c);
    if (!field) return ScriptAtom();
    int32_t begin = 0, end = field->TextLength();
    if (c.args.size() == 1) {
        begin = c.interp.ToInt32(c.args[0]);
        end = begin + 1;
    } else if (c.args.size() >= 2) {
        begin = c.interp.ToInt32(c.args[0]);
        end = c.interp.ToInt32(c.args[1]);
    }
    return ScriptAtom::Object(NewTextFormat(c.interp, TextFormatRecord::FromRange(*field, begin, end)));
}

ScriptAtom GetNewFieldFormat(NativeCall& c) {
    EditText* field = ReceiverField(c);
    if (!field) return ScriptAtom();
    return ScriptAtom::Object(NewTextFormat(c.interp, TextFormatRecord::FromNewTextFormat(*field)));
}

ScriptAtom RemoveField(NativeCall& c) {
    if (ReceiverField(c)) c.interp.Clips()->RemoveClip(c.thisValue.AsObject()->GetSObject(), c.interp.Version());
    return ScriptAtom();
}

ScriptAtom FieldDepth(NativeCall& c) {
    int32_t depth = 0;
    if (!ReceiverField(c) || !c.interp.Clips()->Depth(c.thisValue.AsObject()->GetSObject(), &depth)) return ScriptAtom();
    return ScriptAtom::Number(double(int64_t(depth) - kScriptDepthOffset));
}

ScriptAtom FontList(NativeCall& c) {
    AtomVector names;
    if (!c.interp.deviceFontsHidden || !*c.interp.deviceFontsHidden)
        for (const std::string& family : DeviceFace::ListFamilies()) names.push_back(ScriptAtom::Utf8(family.c_str()));
    ScriptObject* list = c.interp.NewArray(names);
    // Sorted as the array itself sorts, without case.
    c.interp.CallMethodByName(list, "sortOn", ScriptAtom::Object(list),
                              {ScriptAtom::Utf8("fontName"), ScriptAtom::Int(1)});
    return ScriptAtom::Object(list);
}

void InstallTextField(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    ScriptObject* ctor = NativeClassIn(in, in.Global(), "TextField", proto, kTextFieldClass, 0);
    NativeAccess::SetTextFieldProto(in, proto);
    // Fields tell listeners of their changes and scrolling.
    InitializeBroadcaster(in, proto);
    InstallTextFieldAccessors(in, proto);
    // A field placed by its movie or made by createTextField has had the constructor's work
    // done by the time a script reaches its object.
    in.textFieldObjectMade = [&in](ScriptObject* field) {
        AddTextFieldProperties(in, field);
        GiveOwnListeners(in, field);
    };
    SetNatives(in, proto, kTextFieldClass,
               "replaceSel,getTextFormat,setTextFormat,removeTextField,getNewTextFormat,setNewTextFormat,getDepth,"
               "replaceText",
               100, kHidden);
    if (ctor) SetNatives(in, ctor, kTextFieldClass, "getFontList", 201, kHidden);
}

ScriptAtom SetRangeFormat(NativeCall& c) { return SetFieldFormat(c, false); }
ScriptAtom SetNewFieldFormat(NativeCall& c) { return SetFieldFormat(c, true); }

constexpr NativeIndexEntry kFieldMethods[] = {
    {0, ConstructTextField},   {100, ReplaceFieldSelection}, {101, GetFieldFormat},     {102, SetRangeFormat},
    {103, RemoveField},        {104, GetNewFieldFormat},     {105, SetNewFieldFormat},  {106, FieldDepth},
    {107, ReplaceFieldText},   {200, CreateTextFieldOnClip}, {201, FontList},
};

}  // namespace

namespace {

// Object arguments become the numbers and texts the index reads before the receiver is looked
// at: the numeric and the text properties' setters, the positions of the range methods and of
// createTextField, the text of replaceSel.
void ConvertFieldArguments(NativeCall& c, int32_t index) {
    switch (index) {
        case 2: case 4: case 6: case 8: case 10: case 12: case 24: case 28: case 305: case 307:
            return ArgumentToNumber(c, 0);
        case 14: case 16: case 18: case 20: case 22: case 54: case 301: case 303: case 100:
            return ArgumentToText(c, 0);
        case 101: case 107:
            ArgumentToNumber(c, 0);
            return ArgumentToNumber(c, 1);
        case 102:
            // The last argument is the format.
            for (size_t i = 0; i + 1 < c.args.size() && i < 2; ++i) ArgumentToNumber(c, i);
            return;
        case 200:
            for (size_t i = 1; i <= 5; ++i) ArgumentToNumber(c, i);
            return;
        default:
            return;
    }
}

}  // namespace

// The constructor (0), the field's properties (1 to 60), the prototype's methods (100 to 107),
// createTextField of clips (200), getFontList (201) and the version 8 accessors (300 to 309).
ScriptAtom TextFieldNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    ConvertFieldArguments(c, index);
    if ((index >= 1 && index <= 60) || (index >= 300 && index <= 309)) return TextFieldPropertyCall(c, index);
    return CallIndexed(c, kFieldMethods);
}

// The constructor (0), the properties (1 to 38) and getTextExtent (43).
ScriptAtom TextFormatNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    ConvertFormatArguments(c, index);
    if (index == 0) return ConstructTextFormat(c);
    if (index == kTextExtentIndex) return TextExtent(c);
    return FormatPropertyCall(c, index);
}

void InstallTextFields(Interpreter& in) {
    InstallTextFormat(in);
    InstallTextField(in);
}

}  // namespace natives
}  // namespace avm1
