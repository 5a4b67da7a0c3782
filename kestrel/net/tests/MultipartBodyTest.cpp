// The multipart body of a file upload: the boundary, the parts in their order and bytes, the
// form variables taken from the request's data, and the file streamed in chunks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/MultipartBody.h"

namespace {

using kestrel::testing::ScratchFolder;

std::string Body(const MultipartBodyBuilder& b, const std::string& path, uint64_t size, std::vector<size_t>* writes) {
    std::string body;
    EXPECT_TRUE(b.WriteBody(path, size, [&](const uint8_t* p, size_t n) {
        body.append(reinterpret_cast<const char*>(p), n);
        if (writes) writes->push_back(n);
        return true;
    }));
    return body;
}

TEST(MultipartBody, TheBoundaryComesFromTheNoiseOnce) {
    MultipartBodyBuilder b;
    b.MakeBoundary(0);
    std::string expected(10, '-');
    for (int i = 0; i < 10; ++i) expected += "ae0";
    EXPECT_EQ(expected, b.boundary());
    b.MakeBoundary(12345);
    EXPECT_EQ(expected, b.boundary());
    MultipartBodyBuilder other;
    // Low bits 111: 'D' + 7, 'F' + 7, '7'; then 011: 'D' + 3, 'F' + 3, '3'.
    other.MakeBoundary(0x1F);
    EXPECT_EQ("----------KM7GI3ae0ae0ae0ae0ae0ae0ae0ae0", other.boundary());
    EXPECT_EQ(40u, other.boundary().size());
}

TEST(MultipartBody, FormVariablesWithANameAndAValueBecomeParts) {
    using Vars = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Vars{{"a", "1"}}), UploadFormVariables("a=1&=2&b=&c"));
    EXPECT_EQ((Vars{{"who", "a b c"}, {"x y", "%zz%4"}}), UploadFormVariables("who=a+b%20c&x+y=%zz%4"));
    EXPECT_EQ((Vars{{"t", "\xC3\xA9t\xC3\xA9"}, {"q", "&="}}), UploadFormVariables("t=\xC3\xA9t%C3%A9&q=%26%3D"));
    EXPECT_TRUE(UploadFormVariables("").empty());
}

TEST(MultipartBody, HeadFileAndTailAreSentByteForByte) {
    ScratchFolder scratch;
    MultipartBodyBuilder b;
    b.MakeBoundary(0);
    const std::string B = b.boundary();
    b.Build("my \"best\" file.txt", "a=1&=2&b=&c", "Filedata");
    EXPECT_EQ("multipart/form-data; boundary=" + B, b.contentType());
    EXPECT_EQ("--" + B + "\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\nmy \"best\" file.txt\r\n--" + B +
                  "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B +
                  "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"my \"best\" file.txt\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n",
              b.head());
    EXPECT_EQ("\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" + B + "--",
              b.tail());

    // An empty file: the head and the tail alone.
    const std::string empty = scratch / "empty";
    std::ofstream(empty).close();
    EXPECT_EQ(b.head() + b.tail(), Body(b, empty, 0, nullptr));
    EXPECT_EQ(b.head().size() + b.tail().size(), b.BodyLength(0));

    // A file of 100 000 bytes (every byte value, the boundary itself among them) goes in chunks.
    std::string data;
    for (size_t i = 0; i < 100000; ++i) data += char(i * 7 + i / 256);
    data.replace(5000, B.size(), B);
    const std::string path = scratch / "data";
    std::ofstream(path, std::ios::binary) << data;
    std::vector<size_t> writes;
    const std::string body = Body(b, path, data.size(), &writes);
    EXPECT_EQ(b.head() + data + b.tail(), body);
    EXPECT_EQ(b.BodyLength(data.size()), body.size());
    ASSERT_EQ(6u, writes.size());  // head, four chunks, tail
    EXPECT_EQ((std::vector<size_t>{32768, 32768, 32768, 100000 - 3 * 32768}),
              std::vector<size_t>(writes.begin() + 1, writes.end() - 1));
}

TEST(MultipartBody, AFileThatCannotBeReadWholeFailsTheBody) {
    ScratchFolder scratch;
    MultipartBodyBuilder b;
    b.MakeBoundary(1);
    b.Build("f", "", "Filedata");
    auto sink = [](const uint8_t*, size_t) { return true; };
    EXPECT_FALSE(b.WriteBody(scratch / "missing", 10, sink));
    const std::string path = scratch / "short";
    std::ofstream(path) << "four";
    // The size taken earlier says more than the file now holds.
    EXPECT_FALSE(b.WriteBody(path, 10, sink));
    // A write that fails, and a stop asked for, end the body.
    EXPECT_FALSE(b.WriteBody(path, 4, [](const uint8_t*, size_t) { return false; }));
    EXPECT_FALSE(b.WriteBody(path, 4, sink, [] { return true; }));
    EXPECT_TRUE(b.WriteBody(path, 4, sink));
}

}  // namespace
