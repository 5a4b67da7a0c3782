// A product download's two parts: only both, whole, reach the desktop's signature check and
// installation, digest first, and the digest is kept only once the package is installed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DownloadCallback.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/player/PlatformProductManager.h"
#include "kestrel/player/ProductDownload.h"
#include "kestrel/player/ProductManager.h"
#include "kestrel/swf/URLStream.h"

namespace {

// The desktop's side, recording what reaches it.
struct Calls {
    // Both recorders append here, so the order of signature checks, installations and kept digests
    // can be compared as one sequence. An entry is the action followed by the bytes it got, as in
    // "verify digest".
    std::vector<std::string> steps;
    // What the recorders answer. Both start as success, so a case sets only the answer it wants to
    // differ.
    int32_t verify = kProductInstalled, install = kProductInstalled;
};

class RecordingSteps final : public AddInPackageSteps {
public:
    explicit RecordingSteps(Calls& calls) : calls_(calls) {}
    int32_t InstallPackage(void*, const uint8_t* data, uint32_t length, DownloadCallbackOwner*) override {
        // The data comes with a length and need not end in a zero byte, so the string is built
        // from both.
        calls_.steps.push_back("install " + std::string(reinterpret_cast<const char*>(data), length));
        return calls_.install;
    }
    int32_t VerifyPackageSignature(void*, const uint8_t* data, uint32_t length, DownloadCallbackOwner*) override {
        calls_.steps.push_back("verify " + std::string(reinterpret_cast<const char*>(data), length));
        return calls_.verify;
    }

private:
    // A reference, so a case that assigns a fresh Calls to the fixture's member clears what this
    // recorder sees without making it anew.
    Calls& calls_;
};

class RecordingProducts final : public PlatformProductManager {
public:
    explicit RecordingProducts(Calls& calls) : calls_(calls) {}
    bool IsProductRunning(const std::string&) override { return false; }
    bool IsProductInstalled(const std::string&, bool) override { return false; }
    std::string GetInstalledProductVersion(const std::string&, bool) override { return {}; }
    bool LaunchProduct(const std::string&, const char*, bool) override { return false; }
    // Fails and leaves no step, unlike the package steps above, which record each call.
    int32_t InstallProduct(const std::string&, const uint8_t*, size_t, bool) override { return kProductInstallFailed; }
    int32_t SaveProductDigest(const std::string& name, const uint8_t* bytes, size_t length) override {
        calls_.steps.push_back("keep " + name + " " + std::string(reinterpret_cast<const char*>(bytes), length));
        return kProductInstalled;
    }
    bool CheckSelfUpgrade(const std::string&, std::string*) override { return false; }
    std::string GetSelfUpgradeVersionURL() override { return {}; }

private:
    Calls& calls_;
};

class ProductDownloadParts : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        // The steps are set for the whole class of callbacks, not for one download, so TearDown
        // has to take them back before this fixture and its recorder are gone.
        DownloadCallback::SetPackageSteps(&steps);
    }
    void TearDown() override {
        DownloadCallback::SetPackageSteps(nullptr);
        // Members outlive TearDown, so the download is destroyed by hand here, while the base
        // fixture is still set up.
        download.reset();
        CoreHeapFixture::TearDown();
    }
    void Make(const std::string& name = "Tool") {
        download = std::make_unique<ProductDownload>(
            std::make_unique<ProductManager>(std::make_unique<RecordingProducts>(calls), name),
            [this](int32_t r) { result = r; });
    }
    // A part as its load brings it: the announced length (-1 none), the bytes, the end.
    void Arrive(ProductDownload::Part part, int64_t total, const std::string& bytes, bool ok = true) {
        // With -1 no total is set at all, so the part has no announced length to be held against.
        if (total >= 0) download->SetBytesTotal(part, total);
        download->PushData(part, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        download->FinishData(part, ok);
    }

    // Declared ahead of the recorder, which is built with a reference to it.
    Calls calls;
    RecordingSteps steps{calls};
    std::unique_ptr<ProductDownload> download;
    std::optional<int32_t> result;
};

}  // namespace

TEST_F(ProductDownloadParts, BothWholePartsAreCheckedInstalledAndKeptInThatOrder) {
    Make();
    Arrive(ProductDownload::kDigest, 6, "digest");
    EXPECT_FALSE(result.has_value()) << "the package is still to come";
    EXPECT_TRUE(calls.steps.empty());
    // No length is announced this time, and the package still counts as whole once its load ends
    // well.
    Arrive(ProductDownload::kPackage, -1, "package");
    EXPECT_EQ(result, std::optional<int32_t>(kProductInstalled));
    EXPECT_EQ(calls.steps, (std::vector<std::string>{"verify digest", "install package", "keep Tool digest"}));
    EXPECT_TRUE(download->Ended());
}

TEST_F(ProductDownloadParts, WhatIsNotWholeOrNotSignedIsNeitherInstalledNorKept) {
    // The package's announced length and whether its load succeeded, what the desktop's
    // signature check and installation answer, and what follows.
    struct Case {
        const char* what;
        int32_t result;
        std::vector<std::string> steps;
        // Held against the seven bytes of "package": 100 leaves it short, 3 is exceeded and 7
        // fits, so in the rows with 7 something else decides.
        int64_t packageTotal;
        bool packageOk;
        int32_t verify, install;
    } cases[] = {
        {"a package shorter than announced", kProductInstallFailed, {}, 100, true, 0, 0},
        {"a package longer than announced", kProductInstallFailed, {}, 3, true, 0, 0},
        {"a package whose load failed", kProductInstallFailed, {}, 7, false, 0, 0},
        {"a digest not signed", kProductSignatureInvalid, {"verify digest"}, 7, true, kProductSignatureInvalid, 0},
        {"a package not signed", kProductSignatureInvalid, {"verify digest", "install package"}, 7, true, 0,
         kProductSignatureInvalid},
    };
    for (const Case& c : cases) {
        calls = Calls{};
        calls.verify = c.verify;
        calls.install = c.install;
        // The first three rows expect the same code, so an answer left from the row before would
        // hide a download that never reported.
        result.reset();
        Make();
        // The package comes first here, the reverse of the case above, yet the digest is still the
        // first to be checked.
        Arrive(ProductDownload::kPackage, c.packageTotal, "package", c.packageOk);
        Arrive(ProductDownload::kDigest, 6, "digest");
        EXPECT_EQ(result, std::optional<int32_t>(c.result)) << c.what;
        EXPECT_EQ(calls.steps, c.steps) << c.what;
    }
}

TEST_F(ProductDownloadParts, AReleasedDownloadHearsNothingMore) {
    Make();
    // Taken while the download lives and held past its end, as a load still under way would hold
    // it.
    std::shared_ptr<DataLoadListener> sink = download->Sink(ProductDownload::kPackage);
    Arrive(ProductDownload::kDigest, 6, "digest");
    // The digest is already whole, so without the release the package's arrival would complete the
    // pair and start the steps.
    download->Release();
    Arrive(ProductDownload::kPackage, 7, "package");
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(calls.steps.empty());
    download.reset();
    // A load that ends after the download went tells nobody.
    const std::string text = "package";
    sink->OnDataBytes(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
    sink->OnDataLoaded(&text);
    EXPECT_FALSE(result.has_value());
}

TEST_F(ProductDownloadParts, PartsComeFromTheProductsFolderBelowTheBase) {
    EXPECT_EQ(ProductDownload::PartURL("http://h/p", "Tool", ProductDownload::kPackage), "http://h/p/Tool/Tool.pkg");
    // A base that already ends in a slash gets no second one.
    EXPECT_EQ(ProductDownload::PartURL("http://h/p/", "Tool", ProductDownload::kDigest), "http://h/p/Tool/digest.s");
}
