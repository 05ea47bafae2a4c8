#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace TarvoVuvoApp {

// A correction of the memory being written: what it cites and what it says.
struct LocalCorrectionDraft {
    Platform::UUID id;
    std::string title;
    std::vector<HourlyMemoryCitation> targets;
    std::string text;
    std::optional<Platform::UUID> replacingID;

    bool operator==(const LocalCorrectionDraft&) const = default;
};

// The corrections coordinator as the activity page reads it; the corrections subsystem provides
// it. Main queue only.
class ActivityCorrectionCoordinator {
public:
    virtual ~ActivityCorrectionCoordinator() = default;
    // Changes at every stored change of the corrections.
    virtual std::uint64_t revision() const = 0;
    virtual bool isSaving() const = 0;
};

} // namespace TarvoVuvoApp
