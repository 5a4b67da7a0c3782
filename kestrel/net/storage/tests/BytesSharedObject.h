#pragma once
// A script layer for shared-object tests whose properties are one opaque byte string, and the
// statuses it heard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SolFile.h"

class BytesObject : public SharedObjectCore {
public:
    using SharedObjectCore::SharedObjectCore;
    std::string data;
    std::vector<std::string> statuses;
    bool WriteProperties(std::vector<uint8_t>* out) override {
        out->assign(data.begin(), data.end());
        return !data.empty();
    }
    void SendStatus(const char* code, const char* level) override {
        statuses.push_back(std::string(code) + " " + level);
    }
};

struct OpenedObject {
    std::unique_ptr<BytesObject> object;
    SharedObjectLoad load;
};

// Opens the local object `name` of the movie at `url` in `list`, loading what is stored.
inline OpenedObject OpenBytesObject(SharedObjectList& list, const std::string& name,
                                    const std::string& url = "http://example.com/m.swf") {
    StorageRequester who;
    who.url = url;
    SharedObjectPaths paths;
    EXPECT_TRUE(
        BuildSharedObjectPaths(list.Roots(), &who, std::string(), nullptr, name, true, false, true, true, &paths));
    OpenedObject o{std::make_unique<BytesObject>(list), SharedObjectLoad::kNoFile};
    o.object->Attach(paths, name, kSharedObjectInLocalFile | kSharedObjectLocal, false, who);
    SolContents contents;
    o.load = o.object->Load(&contents);
    if (o.load == SharedObjectLoad::kLoaded)
        o.object->data.assign(contents.properties.begin(), contents.properties.end());
    o.object->FinishLoad(o.load);
    return o;
}
