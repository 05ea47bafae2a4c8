#include "ObserverResilience/SyntheticJournalCommand.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/SyntheticJournalFixture.hpp"
#include "Platform/Error.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace ObserverResilience::SyntheticJournalCommand {

namespace {

constexpr std::string_view commandName = "tarvo-synthetic-journal";
constexpr std::string_view usage =
    "usage: tarvo-synthetic-journal --seed N --observations N --start-at 2024-01-01T09:00:00Z --output FOLDER";
constexpr std::string_view flagNames[] = {"--seed", "--observations", "--start-at", "--output"};

// A refusal of the command line; its text is completed with the usage line.
struct UsageError {
    std::string text;
};

template <class Integer>
std::optional<Integer> parseInteger(std::string_view text) {
    Integer value{};
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isFlagName(std::string_view name) {
    for (auto known : flagNames) {
        if (name == known) return true;
    }
    return false;
}

std::map<std::string, std::string> parseFlags(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> flags;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        const auto equals = argument.find('=');
        const std::string name(argument.substr(0, equals));
        if (!isFlagName(name)) throw UsageError{"unknown argument \"" + std::string(argument) + "\""};
        std::string value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (index + 1 < arguments.size()) {
            value = arguments[++index];
        } else {
            throw UsageError{"missing value for " + name};
        }
        if (!flags.emplace(name, std::move(value)).second) throw UsageError{name + " given more than once"};
    }
    for (auto known : flagNames) {
        if (!flags.contains(std::string(known))) throw UsageError{"missing " + std::string(known)};
    }
    return flags;
}

SyntheticJournalPlan parsePlan(const std::map<std::string, std::string>& flags) {
    const auto seed = parseInteger<std::uint64_t>(flags.at("--seed"));
    if (!seed) throw UsageError{"--seed needs an unsigned 64-bit integer"};
    const auto observations = parseInteger<std::int64_t>(flags.at("--observations"));
    if (!observations || *observations < 0) throw UsageError{"--observations needs an integer of 0 or more"};
    const auto startAt = Platform::Date::parseISO8601(flags.at("--start-at"));
    if (!startAt) throw UsageError{"--start-at needs an ISO 8601 date such as 2024-01-01T09:00:00Z"};
    if (flags.at("--output").empty()) throw UsageError{"--output needs a folder"};
    return {*seed, *observations, *startAt};
}

std::string describe(const VazozerCore::VazozerJournal::JournalError& error) {
    using Case = VazozerCore::VazozerJournal::JournalError::Case;
    switch (error.kind()) {
    case Case::unsafeLocation: return "the output folder is a symbolic link or not a folder";
    case Case::alreadyExists: return "a record of this plan already exists in the output folder";
    case Case::writeFailed: return "cannot create a record file in the output folder";
    }
    return error.message();
}

void report(std::ostream& err, std::string_view text) { err << commandName << ": " << text << '\n'; }

} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    try {
        const auto flags = parseFlags(arguments);
        const auto plan = parsePlan(flags);
        const auto summary = SyntheticJournalFixture::write(plan, std::filesystem::path(flags.at("--output")));
        out << BenchJSON::encode(summary) << '\n';
        out.flush();
        if (!out) {
            report(err, "cannot write the summary to standard output");
            return 1;
        }
        return 0;
    } catch (const UsageError& error) {
        report(err, error.text + " (" + std::string(usage) + ")");
    } catch (const VazozerCore::VazozerJournal::JournalError& error) {
        report(err, describe(error));
    } catch (const std::exception&) {
        report(err, Platform::describeError(std::current_exception()));
    }
    return 1;
}

} // namespace ObserverResilience::SyntheticJournalCommand
