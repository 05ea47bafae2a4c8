#pragma once

#include <memory>

#include "Platform/Background.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoAppTests/EntryTestSupport.hpp"

namespace EntryTests {

// What the application's processes are given: a private storage root, a manual queue and clock, an
// inline background, fake accessibility and workspace, in-memory defaults and the ordinary bundle.
// A fixture that derives from it ends its processes in its destructor, before these go.
struct ProcessPlatform {
    TemporaryFolder folder;
    Platform::Paths paths = Platform::Paths::rooted(folder.path());
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    Platform::FakeAccessibility accessibility;
    Platform::FakeWorkspace workspace;
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    Platform::Bundle bundle{"/opt/tarvo", Platform::JSON::parse(R"({"CFBundleIdentifier": "sh.tarvo.vuvo"})")};
};

} // namespace EntryTests
