#include "kestrel/debugger/profiler/DisplayListDump.h"

#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TextSink : public ProfilerClientSink {
public:
    bool Send(const char* bytes, size_t count) override {
        text.append(bytes, count);
        ++pieces;
        return false;  // failures do not stop the dump
    }
    std::string text;
    int pieces = 0;
};

std::string Dump(const SObject& root) {
    TextSink sink;
    DumpDisplayList(&root, 0, &sink);
    return sink.text;
}

TEST(DisplayListDump, AnEmptyStageIsTheRootAlone) {
    SObject root;
    root.flags = SObject::kVisible;
    EXPECT_EQ(Dump(root), "<displaylist><none></none>\n</displaylist>");
}

TEST(DisplayListDump, NodesShowTheirCharacterDepthBoundsAndState) {
    CharacterDef shape, sprite, special, labels;
    shape.Init(nullptr, 7, kCharShape, 2);
    shape.edgeBounds = SRECT::Make(0, 2000, 0, 1000);
    sprite.Init(nullptr, 0, kCharSprite, 39);
    sprite.edgeBounds = SRECT::Make(-50, 150, 400, 400);
    special.Init(nullptr, 0xFFF5, 105, 0);
    special.edgeBounds = SRECT::Make(0, 0, 0, 0);
    labels.Init(nullptr, 9, kCharBinaryData, 86);
    labels.edgeBounds = SRECT::Make(0, 0, 0, 0);

    SObject root, a, b, c, d;
    a.depth = 1;
    b.depth = 2;
    c.depth = 3;
    d.depth = 1;
    root.InsertChild(&a);
    root.InsertChild(&b);
    root.InsertChild(&c);
    b.InsertChild(&d);
    // Linking marks nodes changed; each state is set afterwards.
    root.flags = SObject::kVisible;
    a.SetCharacter(&shape);
    a.depth = 1;
    a.name = "box";
    a.flags = SObject::kVisible;
    b.SetCharacter(&sprite);
    b.depth = 2;
    b.flags = SObject::kChanged;
    c.SetCharacter(&special);
    c.depth = 3;
    c.flags = SObject::kVisible;
    d.SetCharacter(&labels);
    d.depth = 1;
    d.flags = SObject::kVisible;
    EXPECT_EQ(Dump(root),
              "<displaylist><none>"
              "<shape name=\"box\" stag=\"stagDefineShape\" tag=\"7\" width=\"100\" height=\"50\"></shape>\n"
              "<sprite stag=\"stagDefineSprite\" depth=\"2\" x=\"-2\" y=\"20\" width=\"10\" visible =\"false\" "
              "dirty =\"true\">"
              "<binaryData stag=\"stagDefineSceneAndFrameLabelData\" tag=\"9\"></binaryData>\n"
              "</sprite>\n"
              "<DisplayRoot stag=\"DisplayRoot\" depth=\"3\"></DisplayRoot>\n"
              "</none>\n</displaylist>");
    b.UnlinkChild(&d);
    root.UnlinkChild(&a);
    root.UnlinkChild(&b);
    root.UnlinkChild(&c);
}

TEST(DisplayListDump, AVeryDeepTreeIsCutInsteadOfTakingTheStack) {
    std::vector<SObject> chain(2000);
    for (size_t i = 1; i < chain.size(); ++i) chain[i - 1].InsertChild(&chain[i]);
    const std::string text = Dump(chain[0]);
    EXPECT_EQ(text.rfind("</none>\n</displaylist>"), text.size() - 22);
    size_t opened = 0;
    for (size_t at = text.find("<none"); at != std::string::npos; at = text.find("<none", at + 1)) ++opened;
    EXPECT_EQ(opened, 257u);
    for (size_t i = chain.size() - 1; i > 0; --i) chain[i - 1].UnlinkChild(&chain[i]);
}

}  // namespace
