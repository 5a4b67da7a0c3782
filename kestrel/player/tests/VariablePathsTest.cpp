// Canonical variable paths: one text for every way a reference to a variable is written, by
// the syntax rules of the code that writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestrel/player/VariablePaths.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

VariablePathRules Rules(int32_t version)
{
    VariablePathRules r;
    r.legacy = version < 5;
    r.globalAllowed = version >= 6;
    r.caseSensitive = version >= 7;
    return r;
}

TEST(VariablePaths, EveryWritingOfAReferenceGivesOneText)
{
    const std::string longName(200, 'n');
    struct Case {
        int32_t version;
        std::string text;
        std::string path;
    } cases[] = {
        {6, "form.name", "_level0/form:name"},
        {6, "/form:name", "_level0/form:name"},
        {6, "_level2.a.b", "_level2/a:b"},
        {6, "_kestrel1/x", "_level1:x"},
        {6, "name", "_level0:name"},
        {6, "", "_level0"},
        // Slash syntax only: dots are characters, _root and _parent names.
        {4, "a.b", "_level0:a.b"},
        {4, "_root/x", "_level0/_root:x"},
        {4, "_parent/x", "_level0/_parent:x"},
        {6, "_root.a.x", "_level0/a:x"},
        {6, "a._parent.x", "_level0:x"},
        {6, "_global.counter", "_global:counter"},
        {5, "_global.counter", "_level0/_global:counter"},
        {6, "a/../b:v", "_level0/b:v"},
        {6, "../x", "_level0:x"},
        {6, "_levelx", "_level0"},
        {6, "_levelx.a", "_level0:a"},
        {6, "_level-1", "_level0:_level-1"},
        {6, "a:/b", "_level0/a::b"},
        {6, "::a", "_level0:a"},
        // Below version 7 the special names ignore case.
        {6, "_ROOT.x", "_level0:x"},
        {7, "_ROOT.x", "_level0/_ROOT:x"},
        {6, longName, "_level0/" + longName.substr(0, 127) + ":" + longName.substr(127)},
        // Two dots are characters of the component and count against its 127.
        {6, longName.substr(0, 126) + "..x", "_level0/" + longName.substr(0, 126) + ".:.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " v" + std::to_string(c.version));
        EXPECT_EQ(BuildCanonicalPath(nullptr, 0, c.text.c_str(), Rules(c.version)), c.path);
    }
}

// At most 256 components are kept (those past them are dropped); a level number too large
// for 32 bits stops at the largest.
TEST(VariablePaths, ComponentsAndLevelsAreBounded)
{
    std::string text;
    for (int i = 0; i < 300; ++i) text += "c" + std::to_string(i) + "/";
    text += "v";
    const std::string path = BuildCanonicalPath(nullptr, 0, text.c_str(), Rules(6));
    EXPECT_EQ(std::count(path.begin(), path.end(), '/') + std::count(path.begin(), path.end(), ':'), 256);
    EXPECT_NE(path.find(":c255"), std::string::npos);
    EXPECT_EQ(BuildCanonicalPath(nullptr, 0, "_level99999999999.x", Rules(6)), "_level2147483647:x");
}

TEST(VariablePaths, AReferenceFromAClipStartsAtItsLevelAndNames)
{
    CharacterDef rootCharacter, spriteCharacter;
    rootCharacter.type = kCharRoot;
    spriteCharacter.type = kCharSprite;
    SObject root, form, inner;
    root.character = &rootCharacter;
    root.depth = 3;
    form.character = inner.character = &spriteCharacter;
    form.parent = &root;
    form.name = "form";
    inner.parent = &form;
    inner.name = "inner";
    EXPECT_EQ(BuildCanonicalPath(&inner, 0, "name", Rules(6)), "_level3/form/inner:name");
    EXPECT_EQ(BuildCanonicalPath(&inner, 0, "_parent.name", Rules(6)), "_level3/form:name");
    EXPECT_EQ(BuildCanonicalPath(&inner, 0, "/name", Rules(6)), "_level3:name");
    EXPECT_EQ(BuildCanonicalPath(&inner, 0, "_level1.name", Rules(6)), "_level1:name");
    EXPECT_EQ(BuildCanonicalPath(&root, 0, "name", Rules(6)), "_level3:name");
    EXPECT_EQ(BuildCanonicalPath(nullptr, 2, "name", Rules(6)), "_level2:name");
}

}  // namespace
