#include "TarvoVuvoApp/Entry/PermissionDiagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/AtomicFile.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"

namespace TarvoVuvoApp::PermissionDiagnostics {

namespace {

constexpr std::string_view chroniclesEnabledKey = "tarvo.hourly.chroniclesEnabled";
constexpr std::string_view dailyCapKey = "tarvo.budget.dailyCapUSD";
constexpr std::string_view monthlyCapKey = "tarvo.budget.monthlyCapUSD";
constexpr double defaultDailyCap = 5;
constexpr double defaultMonthlyCap = 60;
constexpr double globalCap = 48;

bool isOptionName(std::string_view text) {
    return text == "-tarvo.hourly.chroniclesEnabled" || text == "-tarvo.budget.dailyCapUSD" ||
           text == "-tarvo.budget.monthlyCapUSD";
}

bool isWellFormed(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3 || arguments[1] != "--permission-diagnostics" || arguments.size() % 2 == 0) return false;
    for (std::size_t index = 3; index + 1 < arguments.size(); index += 2) {
        if (!isOptionName(arguments[index])) return false;
    }
    return true;
}

// The settings as this process sees them: the command line's values above the stored ones, for
// the three keys the options name and no other.
class Settings {
public:
    Settings(const std::vector<std::string>& arguments, const Platform::UserDefaults* defaults) : defaults_(defaults) {
        for (std::size_t index = 3; index + 1 < arguments.size(); index += 2) {
            overrides_[arguments[index].substr(1)] = arguments[index + 1];
        }
    }

    std::optional<Platform::JSON::Value> value(std::string_view key) const {
        if (const auto found = overrides_.find(std::string(key)); found != overrides_.end()) {
            return Platform::JSON::Value(found->second);
        }
        if (defaults_ == nullptr) return std::nullopt;
        return defaults_->value(key);
    }

private:
    const Platform::UserDefaults* defaults_;
    std::map<std::string, std::string> overrides_;
};

// A text read as a Boolean the way the defaults store reads one: after blanks, one sign and
// leading zeros, true on "Y", "y", "T", "t" or a digit 1-9.
bool textAsBoolean(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size() && (text[index] == ' ' || text[index] == '\t' || text[index] == '\n')) ++index;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
    while (index < text.size() && text[index] == '0') ++index;
    if (index == text.size()) return false;
    const char first = text[index];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

// The hourly chronicles wish: on when the setting is absent.
bool chroniclesEnabled(const Settings& settings) {
    const auto value = settings.value(chroniclesEnabledKey);
    if (!value || value->is_null()) return true;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return textAsBoolean(value->get_ref<const std::string&>());
    return false;
}

std::optional<double> numberFromText(const std::string& text) {
    const auto trimmed = Platform::Text::trimmed(text);
    // from_chars takes a minus sign but not a plus sign; "+12" is a number all the same.
    std::string_view digits(trimmed);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    double number = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    if (error != std::errc() || stop != end) return std::nullopt;
    return number;
}

// A spending limit: a positive finite number (or a text holding one), capped at the global cap.
double spendingLimit(const Settings& settings, std::string_view key, double fallback) {
    const auto value = settings.value(key);
    std::optional<double> number;
    if (value && value->is_number()) number = value->get<double>();
    if (value && value->is_string()) number = numberFromText(value->get_ref<const std::string&>());
    if (!number || !std::isfinite(*number) || *number <= 0) return fallback;
    return std::min(*number, globalCap);
}

// Only a tester installation reads the bundle's reading policy; anything unknown reads as baseline.
std::string editorialReadingPolicy(const Platform::Bundle& bundle, const TarvoInstallation& installation) {
    if (!installation.profile) return "baseline";
    const auto configured = bundle.string("TarvoEditorialReadingPolicy");
    if (configured == "complementary-3" || configured == "focused-sources") return *configured;
    return "baseline";
}

} // namespace

ArgumentsError::ArgumentsError() : Platform::Error("The file name is invalid.") {}

std::string ArgumentsError::typeName() const { return "PermissionDiagnostics.ArgumentsError"; }

std::string report(const std::vector<std::string>& arguments, const Environment& environment) {
    const Settings settings(arguments, environment.defaults);
    Platform::JSON::Value object = Platform::JSON::Value::object();
    object["schemaVersion"] = std::string(schemaVersion);
    object["bundleIdentifier"] = environment.bundle.identifier().value_or("unknown");
    object["bundlePath"] = environment.bundle.path().string();
    object["version"] = environment.bundle.version().value_or("unknown");
    object["accessibilityGranted"] = environment.accessibilityGranted ? environment.accessibilityGranted() : false;
    // The desktop has no access check for system audio or the microphone that could be asked
    // without a prompt, so neither is reported as granted.
    object["systemAudioGranted"] = false;
    object["microphoneGranted"] = false;
    object["chroniclesEnabled"] = chroniclesEnabled(settings);
    object["budgetDailyUSD"] = spendingLimit(settings, dailyCapKey, defaultDailyCap);
    object["budgetMonthlyUSD"] = spendingLimit(settings, monthlyCapKey, defaultMonthlyCap);
    object["budgetGlobalUSD"] = globalCap;
    object["editorialReadingPolicy"] = editorialReadingPolicy(environment.bundle, environment.installation);
    object["vazozerStarted"] = false;
    object["permissionRequested"] = false;
    object["networkRequested"] = false;
    return Platform::JSON::write(object, {.keys = Platform::JSON::KeyOrder::sorted,
                                          .slashes = Platform::JSON::Slashes::escaped,
                                          .layout = Platform::JSON::Layout::pretty});
}

void run(const std::vector<std::string>& arguments, const Environment& environment) {
    if (!isWellFormed(arguments)) throw ArgumentsError();
    replaceFileAtomically(arguments[2], report(arguments, environment));
}

} // namespace TarvoVuvoApp::PermissionDiagnostics
