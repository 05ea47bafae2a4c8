#include "TarvoVuvoApp/Entry/ProcessMode.hpp"

#include <algorithm>

#include "Platform/Bundle.hpp"

namespace TarvoVuvoApp {

bool holdsArgument(const std::vector<std::string>& arguments, std::string_view text) {
    return std::find(arguments.begin(), arguments.end(), text) != arguments.end();
}

ProcessMode chooseProcessMode(const std::vector<std::string>& arguments, const Platform::Bundle& bundle) {
    if (holdsArgument(arguments, "--ux-preview") || bundle.boolean("TarvoUXPreviewOnly") == true) {
        return ProcessMode::preview;
    }
    if (arguments.size() >= 2 && arguments[1] == "--finish-application-install") {
        return ProcessMode::finishApplicationInstall;
    }
    if (holdsArgument(arguments, "--linkedin-access-diagnostics")) return ProcessMode::linkedInAccessDiagnostics;
    if (holdsArgument(arguments, "--linkedin-client") || bundle.boolean("TarvoLinkedInClientOnly") == true) {
        return ProcessMode::linkedInClient;
    }
    if (holdsArgument(arguments, "--linkedin-trial") || bundle.string("TarvoLinkedInTrialConfigurationPath")) {
        return ProcessMode::linkedInTrial;
    }
    if (holdsArgument(arguments, "--system-audio-diagnostics")) return ProcessMode::systemAudioDiagnostics;
    if (holdsArgument(arguments, "--permission-diagnostics")) return ProcessMode::permissionDiagnostics;
    if (holdsArgument(arguments, "--service-diagnostics")) return ProcessMode::serviceDiagnostics;
    if (holdsArgument(arguments, "--hourly-retry")) return ProcessMode::hourlyRetry;
    if (holdsArgument(arguments, "--editorial-evaluation-request")) return ProcessMode::editorialEvaluationRequest;
    return ProcessMode::application;
}

std::string_view flagOf(ProcessMode mode) noexcept {
    switch (mode) {
    case ProcessMode::preview: return "--ux-preview";
    case ProcessMode::finishApplicationInstall: return "--finish-application-install";
    case ProcessMode::linkedInAccessDiagnostics: return "--linkedin-access-diagnostics";
    case ProcessMode::linkedInClient: return "--linkedin-client";
    case ProcessMode::linkedInTrial: return "--linkedin-trial";
    case ProcessMode::systemAudioDiagnostics: return "--system-audio-diagnostics";
    case ProcessMode::permissionDiagnostics: return "--permission-diagnostics";
    case ProcessMode::serviceDiagnostics: return "--service-diagnostics";
    case ProcessMode::hourlyRetry: return "--hourly-retry";
    case ProcessMode::editorialEvaluationRequest: return "--editorial-evaluation-request";
    case ProcessMode::application: return {};
    }
    return {};
}

} // namespace TarvoVuvoApp
