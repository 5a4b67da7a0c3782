// The region records of a script movie's objects: their instance and class names.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/render/DisplayList.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/RecordedRegions.h"

namespace {

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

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
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    RecordedRegions regions;
    p.List().regions = &regions;
    p.Render();
    const RecordedRegions::Record* field = FindRegion(regions, ".rend.update.object.text");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->objectName, "field");
    EXPECT_EQ(field->symbolName, "TextField");
    // The document object: the class of the movie's own.
    bool main = false;
    for (const RecordedRegions::Record& r : regions.records) main = main || r.symbolName == "Main";
    EXPECT_TRUE(main);
    p.List().regions = nullptr;
}

}  // namespace
