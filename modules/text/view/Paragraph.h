#pragma once
// One block of a text view: the text of a style node laid out in lines. Paragraphs of up to
// 255 characters may be range paragraphs, longer ones are run paragraphs; a view keeps an idle
// pool of each kind.
#include <cstdint>

namespace textview {

class StyleNode;

class Paragraph {
public:
    virtual ~Paragraph() = default;
    Paragraph(const Paragraph&) = delete;
    Paragraph& operator=(const Paragraph&) = delete;
    virtual bool IsRange() const { return false; }

    const StyleNode* source = nullptr;  // not owned

protected:
    Paragraph() = default;
};

}  // namespace textview
