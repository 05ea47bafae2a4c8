#include "HostTestSupport.hpp"

#include "TarvoVuvoApp/Host/ObserverHostError.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::ObserverHostError;
using TarvoVuvoApp::TarvoInstallation;

using HostConfigurationTest = HostTest;

TEST_F(HostConfigurationTest, ProductKeepsFourSiblingFoldersInTheProductFolder) {
    const auto configuration = ObserverHostConfiguration::product(productPlatform(), true);

    const fs::path product = paths().applicationSupport() / "TarvoVuvoVazozer";
    EXPECT_EQ(ObserverHostConfiguration::productSupportDirectory(paths(), {}), product);
    EXPECT_EQ(configuration.controlRoot, product / "observer-control");
    EXPECT_EQ(configuration.storageURL, product / "observations");
    EXPECT_EQ(configuration.hourlyDirectory, product / "hourly-memory");
    EXPECT_EQ(configuration.editorialDirectory, product / "editorial");
    EXPECT_NE(configuration.reader, nullptr);
    EXPECT_EQ(configuration.defaults, defaults);
    EXPECT_TRUE(configuration.autoStartChronicles);
    EXPECT_EQ(configuration.pollInterval, 0.5);
    EXPECT_EQ(configuration.acknowledgementTimeout, 10);
    EXPECT_EQ(configuration.automaticIdeasInterval, 60);
    EXPECT_EQ(configuration.resumeAtLaunch, std::nullopt);
    EXPECT_TRUE(configuration.hourlyAPIKey.empty());
    EXPECT_TRUE(configuration.airscaleAPIKey.empty());
    EXPECT_EQ(configuration.credentialLoadWarning, std::nullopt);
    EXPECT_GT(configuration.shutdownDeadline, configuration.acknowledgementTimeout);
    // Nothing is created by the factory.
    EXPECT_FALSE(fs::exists(product));
}

TEST_F(HostConfigurationTest, TheInstallationNamesTheProductFolder) {
    const struct {
        TarvoInstallation installation;
        std::string folder;
    } cases[] = {
        {TarvoInstallation(), "TarvoVuvoVazozer"},
        {TarvoInstallation(std::string_view("beta-2")), "TarvoVuvoTester-beta-2"},
        // A refused profile is the ordinary installation, never a folder named after it.
        {TarvoInstallation(std::string_view("../Beta")), "TarvoVuvoVazozer"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.folder);
        const auto configuration = ObserverHostConfiguration::product(productPlatform(testCase.installation), false);
        const fs::path product = paths().applicationSupport() / testCase.folder;
        EXPECT_EQ(ObserverHostConfiguration::productSupportDirectory(paths(), testCase.installation), product);
        EXPECT_EQ(configuration.controlRoot, product / "observer-control");
        EXPECT_EQ(configuration.storageURL, product / "observations");
        EXPECT_EQ(configuration.hourlyDirectory, product / "hourly-memory");
        EXPECT_EQ(configuration.editorialDirectory, product / "editorial");
    }
}

TEST_F(HostConfigurationTest, TheHostCreatesTheControlAndObservationFoldersOwnerOnly) {
    const auto host = makeHost();

    for (const fs::path& folder : {paths().applicationSupport(), support(), control(), observations()}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    EXPECT_TRUE(fs::exists(control() / "owner.lock"));
    EXPECT_TRUE(fs::is_directory(control() / "commands"));
    EXPECT_TRUE(fs::is_directory(control() / "acks"));
    EXPECT_TRUE(fs::exists(control() / "status.json"));
    // The hourly store opens its folder with the host; stores of the pipeline that are not built
    // create their folders themselves.
    EXPECT_TRUE(fs::exists(support() / "hourly-memory" / "store.sqlite"));
    EXPECT_EQ(modeOf(support() / "hourly-memory"), 0700u);
    EXPECT_FALSE(fs::exists(support() / "editorial"));
}

TEST_F(HostConfigurationTest, AnExistingControlFolderIsKeptAndMadeOwnerOnly) {
    fs::create_directories(control());
    fs::permissions(control(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    writeFile(control() / "unrelated", "kept");

    makeHost();

    EXPECT_EQ(modeOf(control()), 0700u);
    EXPECT_EQ(readFile(control() / "unrelated"), "kept");
}

TEST_F(HostConfigurationTest, AControlFolderThatCannotBeCreatedRefusesTheHost) {
    fs::create_directories(paths().applicationSupport());
    writeFile(support(), "a file where the product folder should be");

    try {
        makeHost();
        FAIL() << "the host was built";
    } catch (const ObserverHostError& error) {
        EXPECT_EQ(error.kind(), ObserverHostError::Case::controlRootUnavailable);
        EXPECT_EQ(error.message(), "The owner's control folder is unavailable: Not a directory");
    }
}

} // namespace
} // namespace HostTesting
