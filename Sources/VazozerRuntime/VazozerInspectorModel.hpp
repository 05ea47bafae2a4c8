#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerStatus.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"

namespace VazozerRuntime {

struct VazozerOwnerReport;

// The colours the capture views name; the view layer maps them to its palette.
enum class InspectorTint { primary, secondary, tertiary, green, orange, red, accent };

// A line with a symbol, as the inspector panels show them. Symbol names are the icon names the view
// layer draws.
struct InspectorLabel {
    std::string text;
    std::string symbol;
    InspectorTint tint = InspectorTint::primary;

    bool operator==(const InspectorLabel&) const = default;
};

// The word, symbol and colour of a status; the word also titles a record without a snapshot.
struct StatusAppearance {
    std::string_view word;
    std::string_view symbol;
    InspectorTint tint;
};

StatusAppearance statusAppearance(VazozerCore::VazozerStatus status);

// What the capture inspector window and its panels compute from the session, without the widgets.
namespace VazozerInspectorModel {

// The first record with the selected id; none when nothing is selected or the record left the list.
const VazozerCore::VazozerRecord* selectedRecord(const std::vector<VazozerCore::VazozerRecord>& records,
                                                 const std::optional<Platform::UUID>& selection);

// The two counters under the record list; numbers without digit grouping.
std::string observationsCounter(std::int64_t totalObservations);
std::string eventsCounter(std::size_t recordCount);

// The toolbar's capture state and its start/pause button.
struct Toolbar {
    std::string stateText;
    InspectorTint stateDot;
    std::string buttonLabel;
    std::string buttonSymbol;
    std::string buttonHelp;
    bool buttonEnabled;

    bool operator==(const Toolbar&) const = default;
};

// The button works while capturing (even without permission) or with permission, never while the
// owner reports an unfinished effect.
Toolbar toolbar(bool isRunning, bool permissionGranted, bool hasPendingEffect);

// The owner's report as lines: its refusal or unavailability alone, else its warnings in order.
std::vector<InspectorLabel> ownerStatusLines(const VazozerOwnerReport& owner);

// "Current diagnostics (n)"; none when there is nothing to show.
std::optional<std::string> diagnosticsGroupTitle(std::size_t count);

// One row of the record list.
struct RecordRow {
    std::string title; // the source application, else the status word
    std::string time;  // time of day only
    std::optional<std::string> windowTitle;
    VazozerCore::VazozerStatus status;
    bool isPartial; // a snapshot whose traversal was incomplete

    bool operator==(const RecordRow&) const = default;
};

RecordRow recordRow(const VazozerCore::VazozerRecord& record, const DateTextContext& dates = {});

struct WelcomeItem {
    std::string_view icon;
    std::string_view title;
    std::string_view detail;
};

const std::array<WelcomeItem, 3>& welcomeItems();

} // namespace VazozerInspectorModel

} // namespace VazozerRuntime
