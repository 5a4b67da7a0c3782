// Values in the AMF0 byte form: objects met again are written as references to the object
// table, the table's marks go when the write ends, and reading restores the sharing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/Amf0Values.h"

namespace {

using namespace avm1;

class Amf0Values : public ::testing::Test {
protected:
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};

    ScriptObject* Kept(ScriptObject* o, const char* name)
    {
        in.Global()->SetMemberByName(name, ScriptAtom::Object(o));
        return o;
    }
};

TEST_F(Amf0Values, AnObjectMetAgainIsAReferenceAndTheMarksGoAfterTheWrite) {
    ScriptObject* self = Kept(in.NewObject(), "self");
    self->SetMemberByName("me", ScriptAtom::Object(self));
    std::vector<uint8_t> bytes;
    amf0::WriteValues({ScriptAtom::Object(self), ScriptAtom::Object(self)}, &bytes);
    const std::vector<uint8_t> expect = {
        3,                                  // object, table index 0
        0, 2, 'm', 'e', 7, 0, 0,            // me: reference to index 0
        0, 0, 9,                            // end
        7, 0, 0,                            // the second value: the same object again
    };
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(self->Aux()->serialIndex, -1);

    // A later write starts a table of its own: the object is written in full again.
    std::vector<uint8_t> again;
    amf0::WriteValues({ScriptAtom::Object(self)}, &again);
    EXPECT_EQ(again, std::vector<uint8_t>(expect.begin(), expect.begin() + 11));

    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    ScriptObject* o = read[0].AsObject();
    ASSERT_TRUE(o);
    EXPECT_EQ(read[1].AsObject(), o);
    EXPECT_EQ(o->FindVariableByName("me")->value.Get().AsObject(), o);
}

TEST_F(Amf0Values, SharedPropertiesReferToTheDataObjectAsTheFirstEntry) {
    ScriptObject* data = Kept(in.NewObject(), "data");
    ScriptObject* inner = Kept(in.NewObject(), "inner");
    data->SetMemberByName("a", ScriptAtom::Object(inner));
    data->SetMemberByName("b", ScriptAtom::Object(inner));
    inner->SetMemberByName("up", ScriptAtom::Object(data));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(amf0::WriteProperties(data, &bytes));
    const std::vector<uint8_t> expect = {
        0, 1, 'a', 3,                       // a: object, table index 1
        0, 2, 'u', 'p', 7, 0, 0,            // up: the data object, index 0
        0, 0, 9, 0,                         // end of a, then a's flag byte
        0, 1, 'b', 7, 0, 1, 0,              // b: reference to index 1, flag byte
    };
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(data->Aux()->serialIndex, -1);
    EXPECT_EQ(inner->Aux()->serialIndex, -1);
}

} // namespace
