#pragma once
// What the tests of fields laid out with device fonts share: the font engine, whose memory is
// the player's heap (its faces go with each case, as with the player's globals), and a
// field's lines as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/render/TextEngineService.h"

template <typename Base>
class WithDeviceFonts : public Base {
protected:
    void SetUp() override
    {
        if (!corvex::GCHeap::instance())
            corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    }
    void TearDown() override { TextEngineService::Release(); }
};

// Each line's characters; a return and a line feed both read as a line feed.
inline std::vector<std::u16string> LinesOf(const EditText& f)
{
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < f.LineCount(); ++i) {
        std::u16string s;
        for (const EditChar& c : f.Line(i).chars)
            s.push_back(c.code == 13 ? u'\n' : char16_t(c.code));
        out.push_back(s);
    }
    return out;
}

// A multiline field of a movie of `version` that wraps its `text` in 12-point Times at
// `width` twips.
struct WrappingField {
    RecordingHost host;
    ScriptPlayer movie{&host};
    // The version is the movie's before the field reads it.
    int32_t version;
    EditText f;
    WrappingField(int32_t v, const std::u16string& text, int32_t width)
        : version((movie.version = v)), f(nullptr, &movie)
    {
        f.flags |= EditText::kMultiline | EditText::kWordWrap;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.SetDefinedBounds(SRECT::Make(0, width, 0, 3000));
        f.SetText(text, false);
    }
    std::vector<std::u16string> Lines() const { return LinesOf(f); }
};
