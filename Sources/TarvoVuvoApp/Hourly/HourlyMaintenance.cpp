#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Entry/AtomicFile.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenanceReplay.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountCoordinator.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

namespace {

namespace fs = std::filesystem;
using UnderstandingEngine::HourlyMemoryRunnerError;
using UnderstandingEngine::UnderstandingModelError;

[[noreturn]] void invalid() { throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration); }

// The whole word as a real number, else absent.
std::optional<double> realNumber(const std::string& word) {
    double value = 0;
    const auto* end = word.data() + word.size();
    const auto [last, error] = std::from_chars(word.data(), end, value);
    if (word.empty() || error != std::errc() || last != end) return std::nullopt;
    return value;
}

bool isLowerHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The result folder: no symbolic link on its path, a directory, and nothing yet at the output.
void checkResultFolder(const fs::path& output) {
    const auto folder = output.parent_path();
    std::error_code error;
    const auto resolved = fs::canonical(folder, error);
    if (error || resolved.lexically_normal() != folder.lexically_normal() || !fs::is_directory(resolved)) invalid();
    struct stat status {};
    if (::lstat(output.c_str(), &status) == 0 || errno != ENOENT) invalid();
}

void writeStartMarker(const fs::path& output, const std::string& marker) {
    // Created private at once: the file later holds chronicle text.
    Platform::FileIO::Descriptor file(
        ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file) throw Platform::SystemError("create start marker", errno);
    if (const int code = Platform::FileIO::writeAll(file.get(), marker); code != 0) {
        throw Platform::SystemError("write start marker", code);
    }
    if (::close(file.release()) != 0) throw Platform::SystemError("close start marker", errno);
}

std::string encodedResult(bool current, const std::optional<UnderstandingEngine::HourlyMemoryRecord>& record,
                          const std::optional<UnderstandingEngine::HourlyMemoryRunnerAudit>& audit) {
    const Platform::JSON::Encoder encoder{Platform::JSON::DateStrategy::millisecondsSince1970};
    Platform::JSON::ObjectBuilder result(encoder);
    result.set("state", std::string(current ? "current" : "failed"));
    result.setIfPresent("record", record);
    result.setIfPresent("audit", audit);
    return Platform::JSON::write(result.take(), {Platform::JSON::KeyOrder::sorted, Platform::JSON::Slashes::escaped,
                                                 Platform::JSON::Layout::pretty});
}

// The host's configuration for the run, from the application's.
ObserverHostConfiguration runConfiguration(ObserverHostConfiguration configuration,
                                           const HourlyMaintenanceArguments& arguments,
                                           const HourlyMaintenance::Environment& environment,
                                           const HourlyMaintenance::Account& account,
                                           const std::shared_ptr<HourlyMaintenanceRecorder>& recorder,
                                           const std::shared_ptr<const HourlyMaintenanceReplay>& replay) {
    configuration.managedAccessReady = account.isReady;
    configuration.managedEditorialAccessReady = {};
    configuration.automaticScheduling = arguments.continueObservation;
    configuration.resumeEmbeddedMeetingRecorder = false;
    configuration.autoStartChronicles = false;
    configuration.automaticIdeasInterval.reset();
    configuration.hourlyAPIKey.clear();
    configuration.credentialLoadWarning.reset();
    configuration.makeHourlyClient = [make = environment.makeHourlyClient, account, recorder,
                                      replay](const std::string& key) -> std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> {
        return std::make_shared<HourlyMaintenanceRecordedClient>(make(key, account), recorder, replay);
    };
    auto& hourly = configuration.hourlyConfiguration;
    hourly.maximumCostUSD = arguments.maximumCostUSD;
    hourly.maximumInputBytes = 4'194'304;
    hourly.maximumArchiveBytes = 268'435'456;
    hourly.allowRepair = arguments.allowRepair;
    hourly.maximumRepairCostUSD = arguments.maximumCostUSD / 2;
    hourly.pageSize = 24;
    hourly.maximumHoursPerPass = 24;
    hourly.automaticScheduling = false;
    return configuration;
}

// Steps 8 to 16 of a run over a built host; returns the line to print.
Platform::Task<std::string> retryOnHost(ObserverHost& host, const HourlyMaintenanceArguments& arguments,
                                        const std::string& marker) {
    co_await prepareHeadlessMemory(host);
    const auto hourly = host.hourly();
    if (!hourly || !hourly->hourlyStore()) throw HourlyMemoryRunnerError(HourlyMemoryRunnerError::Case::auditUnavailable);
    const auto store = hourly->hourlyStore();

    const auto provided = co_await host.activityCoordinator()->hourlyInput(arguments.hour);
    const auto prepared = store->prepareForUpdate(provided.input).prepare(HourlyMaintenance::maximumPreparedInputBytes);
    if (prepared.fingerprint != arguments.inputDigest) throw HourlyMemoryRunnerError(HourlyMemoryRunnerError::Case::staleInput);

    if (arguments.continueObservation) {
        const auto outcome = co_await host.post(ObserverResilience::ObserverCommandKind::resume);
        if (outcome != VazozerRuntime::VazozerCommandOutcome::applied()) invalid();
    }

    const auto audit = co_await hourly->retryOnly(arguments.hour);

    const auto versions = store->hours(arguments.hour, arguments.hour.addingSeconds(3600), false, 1, 0);
    std::optional<UnderstandingEngine::HourlyMemoryRecord> record;
    if (!versions.empty()) record = versions.front();
    const bool current = record && record->state == UnderstandingEngine::HourlyMemoryState::current &&
                         record->inputDigest == arguments.inputDigest;

    const auto encoded = encodedResult(current, record, audit);
    const auto onDisk = Platform::FileIO::readRegularFile(arguments.output, marker.size() + 1, Platform::FileIO::Links::refuse);
    if (!onDisk || *onDisk != marker) invalid();
    replaceFileAtomically(arguments.output, encoded, S_IRUSR | S_IWUSR);

    if (!current) {
        throw HeadlessMemoryUnavailable(audit && audit->errorCode ? *audit->errorCode : std::string("hour_not_current"));
    }
    const auto attempts = audit ? audit->attempts.size() : 0;
    co_return "Requested hour is current; attempts: " + std::to_string(attempts) + ". No other hour retried.\n";
}

} // namespace

HeadlessMemoryUnavailable::HeadlessMemoryUnavailable(std::string text) : Platform::Error(std::move(text)) {}

std::string HeadlessMemoryUnavailable::typeName() const { return "HeadlessMemoryUnavailable"; }

HourlyMaintenanceArguments HourlyMaintenanceArguments::parse(const std::vector<std::string>& arguments) {
    return parse(arguments, Platform::SystemClock().now());
}

HourlyMaintenanceArguments HourlyMaintenanceArguments::parse(const std::vector<std::string>& arguments,
                                                             Platform::Date now) {
    if (arguments.size() < 10) invalid();
    if (arguments[1] != "--hourly-retry" || arguments[2] != "--hour" || arguments[4] != "--input-digest" ||
        arguments[6] != "--maximum-cost-usd" || arguments[8] != "--output") {
        invalid();
    }
    HourlyMaintenanceArguments parsed;

    const auto hour = realNumber(arguments[3]);
    if (!hour || !std::isfinite(*hour) || *hour < 0 || std::fmod(*hour, 3600) != 0) invalid();
    const double lastClosed = std::floor((now.secondsSince1970 - 30) / 3600) * 3600 - 3600;
    if (*hour > lastClosed) invalid();
    parsed.hour = Platform::Date::fromSecondsSince1970(*hour);

    if (!isLowerHexDigest(arguments[5])) invalid();
    parsed.inputDigest = arguments[5];

    const auto cost = realNumber(arguments[7]);
    if (!cost || !std::isfinite(*cost) || *cost <= 0 || *cost > maximumCostCeilingUSD) invalid();
    parsed.maximumCostUSD = *cost;

    if (!arguments[9].starts_with('/')) invalid();
    parsed.output = fs::path(arguments[9]);

    for (std::size_t index = 10; index < arguments.size(); ++index) {
        const auto& word = arguments[index];
        if (word == "--allow-repair" && !parsed.allowRepair) {
            parsed.allowRepair = true;
        } else if (word == "--continue-observation" && !parsed.continueObservation) {
            parsed.continueObservation = true;
        } else if (word == "--reuse-responses" && !parsed.reuseResponses && index + 1 < arguments.size() &&
                   arguments[index + 1].starts_with('/')) {
            parsed.reuseResponses = fs::path(arguments[++index]);
        } else {
            invalid();
        }
    }
    return parsed;
}

Platform::Task<void> prepareHeadlessMemory(ObserverHost& host) {
    const auto activity = host.activityCoordinator();
    if (!activity) throw HeadlessMemoryUnavailable("The local index is unavailable.");
    co_await activity->refresh();
    const auto commit = activity->lastIndexCommit();
    if (!commit || activity->error()) {
        throw HeadlessMemoryUnavailable(activity->error().value_or("The local index is unavailable."));
    }
    const auto hourly = host.hourly();
    if (!hourly) throw HeadlessMemoryUnavailable("The hourly memory is unavailable.");
    co_await hourly->receiveCommit(*commit);
    if (!hourly->isIndexReady()) {
        throw HeadlessMemoryUnavailable(hourly->error().value_or("The hourly memory is unavailable."));
    }
}

namespace HourlyMaintenance {

std::string startMarker(const HourlyMaintenanceArguments& arguments) {
    return R"({"state":"started","hour":)" + TarvoManagedAccountCoordinator::secondsText(arguments.hour.secondsSince1970) +
           R"(,"inputDigest":")" + arguments.inputDigest + R"("})";
}

Platform::Task<void> run(HourlyMaintenanceArguments arguments, Environment environment) {
    std::shared_ptr<const HourlyMaintenanceReplay> replay;
    if (auto loaded = HourlyMaintenanceReplay::load(arguments.reuseResponses, arguments.inputDigest)) {
        replay = std::make_shared<const HourlyMaintenanceReplay>(std::move(*loaded));
    }
    checkResultFolder(arguments.output);
    const auto marker = startMarker(arguments);
    writeStartMarker(arguments.output, marker);

    const auto account = environment.restoreAccount ? environment.restoreAccount() : std::nullopt;
    if (!account || !account->sender || !account->isReady || !account->isReady()) {
        throw UnderstandingModelError(UnderstandingModelError::Case::tarvoConnectionRequired);
    }
    const auto recorder = std::make_shared<HourlyMaintenanceRecorder>(arguments.output);
    auto configuration =
        runConfiguration(std::move(environment.configuration), arguments, environment, *account, recorder, replay);
    const auto host = ObserverHost::create(std::move(configuration), environment.host);
    ObserverHost::setCurrent(host);

    std::string line;
    std::exception_ptr failure;
    try {
        line = co_await retryOnHost(*host, arguments, marker);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every end stops reading and closes the writers first.
    if (const auto& session = host->session()) session->suspendReading();
    co_await host->quiesceWriters();
    if (failure) std::rethrow_exception(failure);
    if (environment.print) environment.print(line);
}

} // namespace HourlyMaintenance

} // namespace TarvoVuvoApp
