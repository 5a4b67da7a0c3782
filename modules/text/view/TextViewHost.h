#pragma once
// What the creator of a text view supplies: family classes, the default family, a colour that
// overrides every character's, the relayout notice and font lookup.
#include <cstdint>
#include <string>

namespace fontengine {
struct FontCache;
struct FontFace;
}  // namespace fontengine

namespace textview {

class TextViewHost {
public:
    // 0 for an ordinary family name, 1 to 6 for a generic class.
    virtual int32_t ClassifyFamily(const std::u16string& family) = 0;
    virtual std::u16string DefaultFamily() = 0;
    // Non-zero: the ARGB colour of every character of every paragraph.
    virtual uint32_t ColourOverride() = 0;
    // After every relayout a setter caused.
    virtual void LayoutChanged() = 0;
    // A font of the family and style, or null.
    virtual fontengine::FontFace* FindFont(const std::u16string& family, bool bold, bool italic,
                                           fontengine::FontCache* fontContext) = 0;

protected:
    ~TextViewHost() = default;
};

}  // namespace textview
