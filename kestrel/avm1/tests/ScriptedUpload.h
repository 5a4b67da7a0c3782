#pragma once
// A file upload for tests whose looks find the states it was given in turn, the last one from
// then on.
#include <algorithm>
#include <vector>

#include "kestrel/avm1/FileReferenceLink.h"

namespace avm1test {

class ScriptedUpload final : public avm1::FileTransferJob {
public:
    explicit ScriptedUpload(std::vector<avm1::FileTransferState> states) : states_(std::move(states)) {}
    avm1::FileTransferState Poll() override {
        const avm1::FileTransferState s = states_[std::min(next_, states_.size() - 1)];
        ++next_;
        return s;
    }

private:
    std::vector<avm1::FileTransferState> states_;
    size_t next_ = 0;
};

}  // namespace avm1test
