#include "Platform/Bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace {

namespace fs = std::filesystem;

class BundleFolder : public ::testing::Test {
protected:
    BundleFolder() : folder(fs::temp_directory_path() / ("tarvo-bundle-" + Platform::UUID::random().lowercased())) {
        fs::create_directories(folder);
    }
    ~BundleFolder() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void writeInfo(const std::string& bytes) { std::ofstream(folder / "Info.json", std::ios::binary) << bytes; }

    fs::path folder;
};

TEST_F(BundleFolder, ReadsTheInformationFileBesideTheExecutable) {
    writeInfo(R"({"CFBundleIdentifier": "sh.tarvo.vuvo", "CFBundleVersion": "7",
                  "TarvoUXPreviewOnly": true, "TarvoInstallationProfile": 12})");
    const auto bundle = Platform::Bundle::load(folder);

    EXPECT_EQ(bundle.path(), folder);
    EXPECT_EQ(bundle.identifier(), "sh.tarvo.vuvo");
    EXPECT_EQ(bundle.version(), "7");
    EXPECT_EQ(bundle.boolean("TarvoUXPreviewOnly"), true);
    // A key counts only with the type its reader expects.
    EXPECT_EQ(bundle.string("TarvoUXPreviewOnly"), std::nullopt);
    EXPECT_EQ(bundle.string("TarvoInstallationProfile"), std::nullopt);
    EXPECT_EQ(bundle.value("TarvoInstallationProfile"), Platform::JSON::Value(12));
    EXPECT_EQ(bundle.value("Missing"), std::nullopt);
}

TEST_F(BundleFolder, AnUnusableFileGivesABundleWithoutKeys) {
    for (const std::string bytes : {"", "not json", "[\"CFBundleIdentifier\"]", "\"sh.tarvo.vuvo\"", "{\"a\": 1,"}) {
        writeInfo(bytes);
        const auto bundle = Platform::Bundle::load(folder);
        EXPECT_EQ(bundle.identifier(), std::nullopt) << bytes;
        EXPECT_EQ(bundle.path(), folder);
    }
    fs::remove(folder / "Info.json");
    EXPECT_EQ(Platform::Bundle::load(folder).version(), std::nullopt);

    writeInfo("{\"CFBundleIdentifier\": \"" + std::string(Platform::Bundle::maximumInfoFileSize, 'x') + "\"}");
    EXPECT_EQ(Platform::Bundle::load(folder).identifier(), std::nullopt) << "an oversized file is not read";
}

TEST(Bundle, InjectedValuesAndTheMainBundle) {
    const Platform::Bundle injected("/opt/tarvo", Platform::JSON::parse(R"({"CFBundleIdentifier": "sh.tarvo.test"})"));
    EXPECT_EQ(injected.identifier(), "sh.tarvo.test");
    EXPECT_EQ(Platform::Bundle("/opt/tarvo", Platform::JSON::Value(3)).identifier(), std::nullopt);

    // The test executable's folder; read once, the same object every time.
    EXPECT_EQ(&Platform::Bundle::main(), &Platform::Bundle::main());
    EXPECT_EQ(Platform::Bundle::main().path(), fs::read_symlink("/proc/self/exe").parent_path());
}

} // namespace
