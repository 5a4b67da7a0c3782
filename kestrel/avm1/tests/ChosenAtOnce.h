#pragma once
// A file chooser for tests that has its answer, one path, from the start.
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/FileReferenceLink.h"

namespace avm1test {

class ChosenAtOnce final : public avm1::FileChooserJob {
public:
    explicit ChosenAtOnce(std::string path) : path_(std::move(path)) {}
    bool Answered() override { return true; }
    std::vector<std::string> Chosen() override { return {path_}; }

private:
    std::string path_;
};

}  // namespace avm1test
