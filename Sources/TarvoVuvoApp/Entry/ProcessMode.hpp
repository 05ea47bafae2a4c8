#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp {

// What this process is, decided once at start from its arguments and its bundle: the first test
// that matches, in the order of the cases below, decides, and no later test is made.
enum class ProcessMode {
    preview,                    // "--ux-preview", or the bundle key TarvoUXPreviewOnly set to true
    finishApplicationInstall,   // "--finish-application-install" as the first argument
    linkedInAccessDiagnostics,  // "--linkedin-access-diagnostics"
    linkedInClient,             // "--linkedin-client", or TarvoLinkedInClientOnly set to true
    linkedInTrial,              // "--linkedin-trial", or any text under TarvoLinkedInTrialConfigurationPath
    systemAudioDiagnostics,     // "--system-audio-diagnostics"
    permissionDiagnostics,      // "--permission-diagnostics"
    serviceDiagnostics,         // "--service-diagnostics"
    hourlyRetry,                // "--hourly-retry"
    editorialEvaluationRequest, // "--editorial-evaluation-request"
    application,                // none of the above
};

// `arguments` is the whole argument list, element 0 being the program path. A flag counts when
// some element (element 0 included) is exactly that text; only finishApplicationInstall looks at
// one position. The application's own launch arguments ("--open-memory", "--client", ...) are
// not tested here: they reach the application.
//
// The tools over stored data that are chosen by parsing the whole list (day replay, answer
// bench, headless editorial run, synthesis bench) come between editorialEvaluationRequest and
// application; until they exist, every list goes on to the application.
ProcessMode chooseProcessMode(const std::vector<std::string>& arguments, const Platform::Bundle& bundle);

// The argument that names a mode ("--permission-diagnostics"); empty for the application.
std::string_view flagOf(ProcessMode mode) noexcept;

bool holdsArgument(const std::vector<std::string>& arguments, std::string_view text);

} // namespace TarvoVuvoApp
