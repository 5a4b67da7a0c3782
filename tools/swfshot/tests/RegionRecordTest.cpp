// The region records of a script movie's objects: their instance and class names.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/render/DisplayList.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/RecordedRegions.h"

namespace {

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

// The records of one frame of a movie whose document object's constructor is `ctor`.
void RenderRegions(const std::string& ctor, RecordedRegions* regions) {
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.List().regions = regions;
    p.Render();
    p.List().regions = nullptr;
}

// The frame of `ctor` reports a text object of those names.
void ExpectTextRegion(const std::string& ctor, const char* objectName, const char* symbolName,
                      RecordedRegions* regions) {
    RenderRegions(ctor, regions);
    const RecordedRegions::Record* text = FindRegion(*regions, ".rend.update.object.text");
    ASSERT_NE(text, nullptr) << objectName;
    EXPECT_EQ(text->objectName, objectName);
    EXPECT_EQ(text->symbolName, symbolName);
}

// A text field is reported as text, with its instance name and the class of its script object.
TEST(RegionRecords, ATextFieldIsReportedAsTextWithItsNames) {
    const std::string ctor = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal1
        pushstring "field"
        setproperty name
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";
    RecordedRegions regions;
    ExpectTextRegion(ctor, "field", "TextField", &regions);
    // The document object: the class of the movie's own.
    bool main = false;
    for (const RecordedRegions::Record& r : regions.records) main = main || r.symbolName == "Main";
    EXPECT_TRUE(main);
}

// A text-engine line is text too: its region record carries the text name, not the plain one.
TEST(RegionRecords, ATextLineIsReportedAsText) {
    const std::string description = R"(        findpropstrict "kestrel.text.engine"::FontDescription
        pushstring "DejaVu Sans"
        constructprop "kestrel.text.engine"::FontDescription, 1
        coerce_a
        setlocal1
)";
    const std::string ctor = kestrel_api_test::FirstTextLineOnStage(description, 20, "line", 300,
                                                                    "        pushbyte 10\n", "        pushbyte 30\n") +
                             "        getlocal 4\n        pushstring \"line\"\n        setproperty name\n";
    RecordedRegions regions;
    ExpectTextRegion(ctor, "line", "TextLine", &regions);
}

}  // namespace
