#include "Platform/LinuxWorkspace.hpp"

#include "Platform/AtspiConnection.hpp"
#include "Platform/AtspiRef.hpp"
#include "Platform/DesktopEntry.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

namespace {

constexpr double queryBoundSeconds = 5.0;
constexpr auto frontLifetime = std::chrono::milliseconds(200);
// Desktop files are re-indexed at most this often when a process needs its Exec matched.
constexpr auto desktopIndexLifetime = std::chrono::seconds(30);
constexpr std::uintmax_t maxDesktopFileBytes = 256 * 1024;
constexpr std::size_t maxProcFileBytes = 1024 * 1024;
constexpr std::size_t maxDescribedProcesses = 256;
constexpr gint maxApplications = 1024;
constexpr gint maxWindowsPerApplication = 256;

std::string readFile(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string contents(limit, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(limit));
    contents.resize(static_cast<std::size_t>(file.gcount()));
    return contents;
}

std::string procPath(std::int32_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Field 22 of /proc/<pid>/stat tells a process from a later one with the same id.
std::optional<std::string> startTime(std::int32_t pid) {
    const auto stat = readFile(procPath(pid, "stat"), 4096);
    const auto close = stat.rfind(')'); // the command name may itself hold spaces and parentheses
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field)) return std::nullopt;
    return field;
}

std::optional<std::string> environmentValue(const std::string& environment, std::string_view name) {
    std::size_t start = 0;
    while (start < environment.size()) {
        const auto end = std::min(environment.find('\0', start), environment.size());
        const std::string_view entry(environment.data() + start, end - start);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::string baseName(std::string path) {
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A window AT-SPI marks active and that is still there.
bool isActiveWindow(AtspiAccessible* window) {
    AtspiRef<AtspiStateSet> states(atspi_accessible_get_state_set(window));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE) &&
           !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

std::optional<DesktopEntry::Entry> readDesktopFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maxDesktopFileBytes) return std::nullopt;
    return DesktopEntry::parse(readFile(path.string(), maxDesktopFileBytes));
}

} // namespace

struct LinuxWorkspace::Impl : std::enable_shared_from_this<LinuxWorkspace::Impl> {
    std::shared_ptr<AtspiConnection> connection = AtspiConnection::shared();

    // Observers: any thread.
    std::mutex observerMutex;
    std::map<ObservationToken, std::pair<Notification, std::function<void()>>> observers;
    ObservationToken nextToken = 1;
    std::mutex deliveryMutex; // held by the loop thread while it calls back

    // The last answer about the frontmost application, any thread: a read asks several times in a
    // few milliseconds. An activation forgets it at once; otherwise it stands for `frontLifetime`.
    std::mutex frontMutex;
    std::optional<RunningApplication> front;
    std::chrono::steady_clock::time_point frontUntil{};
    std::uint64_t frontGeneration = 0;

    void forgetFront() {
        std::lock_guard lock(frontMutex);
        frontUntil = {};
        ++frontGeneration;
    }

    // Loop thread only from here on.
    std::vector<std::uint64_t> eventHandlers;
    bool atspiSubscribed = false;
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindowAtom = 0;
    xcb_atom_t windowPIDAtom = 0;
    xcb_atom_t currentDesktopAtom = 0;
    xcb_atom_t clientListAtom = 0;
    GSource* xSource = nullptr;
    GDBusConnection* systemBus = nullptr;
    guint sleepSubscription = 0;
    std::optional<std::int32_t> lastActivePID;
    AtspiRef<AtspiAccessible> lastActiveWindow;

    struct Described {
        std::string startTime;
        RunningApplication application;
    };
    std::map<std::int32_t, Described> described;
    struct Program {
        std::string id;
        std::optional<std::string> name;
        bool ambiguous = false;
    };
    std::map<std::string, Program> programs;
    std::chrono::steady_clock::time_point programsIndexed{};
    bool programsValid = false;

    // --- Loop thread ---

    void start() {
        subscribeAtspi();
        openX();
        subscribeSleep();
    }

    void stop() {
        for (const auto id : eventHandlers) connection->removeEventHandler(id);
        eventHandlers.clear();
        if (xSource != nullptr) {
            g_source_destroy(xSource);
            g_source_unref(xSource);
            xSource = nullptr;
        }
        if (x != nullptr) xcb_disconnect(x);
        x = nullptr;
        if (systemBus != nullptr) {
            if (sleepSubscription != 0) g_dbus_connection_signal_unsubscribe(systemBus, sleepSubscription);
            g_object_unref(systemBus);
        }
        systemBus = nullptr;
        lastActiveWindow.reset();
    }

    void subscribeAtspi() {
        if (atspiSubscribed || !connection->ready()) return;
        atspiSubscribed = true;
        std::weak_ptr<Impl> weak = shared_from_this();
        eventHandlers.push_back(connection->addEventHandler("window:activate", [weak](const AtspiConnection::Event& event) {
            if (auto self = weak.lock()) self->windowActivated(event.source);
        }));
        eventHandlers.push_back(connection->addEventHandler("window:restore", [weak](const AtspiConnection::Event&) {
            if (auto self = weak.lock()) self->notify(Notification::didUnhideApplication);
        }));
    }

    void windowActivated(void* source) {
        forgetFront();
        auto* window = static_cast<AtspiAccessible*>(source);
        if (window == nullptr) return;
        lastActiveWindow = retained(window);
        activeProcessMayHaveChanged(connection->processID(window));
    }

    void activeProcessMayHaveChanged(std::optional<std::int32_t> pid) {
        if (!pid || pid == lastActivePID) return;
        lastActivePID = pid;
        notify(Notification::didActivateApplication);
    }

    void notify(Notification notification) {
        std::vector<ObservationToken> tokens;
        {
            std::lock_guard lock(observerMutex);
            for (const auto& [token, observer] : observers)
                if (observer.first == notification) tokens.push_back(token);
        }
        std::lock_guard delivering(deliveryMutex);
        for (const auto token : tokens) {
            std::function<void()> callback;
            {
                // Checked again under the delivery lock: a removed observer is never called.
                std::lock_guard lock(observerMutex);
                const auto found = observers.find(token);
                if (found == observers.end()) continue;
                callback = found->second.second;
            }
            try {
                callback();
            } catch (...) {
            }
        }
    }

    // --- X11 ---

    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(x, cookie, nullptr);
        if (reply == nullptr) return 0;
        const auto value = reply->atom;
        std::free(reply);
        return value;
    }

    void openX() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') return;
        int screenNumber = 0;
        x = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(x) != 0) {
            xcb_disconnect(x);
            x = nullptr;
            return;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(x));
        for (int index = 0; index < screenNumber && screens.rem > 0; ++index) xcb_screen_next(&screens);
        if (screens.rem == 0) {
            xcb_disconnect(x);
            x = nullptr;
            return;
        }
        root = screens.data->root;
        activeWindowAtom = atom("_NET_ACTIVE_WINDOW");
        windowPIDAtom = atom("_NET_WM_PID");
        currentDesktopAtom = atom("_NET_CURRENT_DESKTOP");
        clientListAtom = atom("_NET_CLIENT_LIST");
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        xSource = g_unix_fd_source_new(xcb_get_file_descriptor(x), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(
            xSource,
            reinterpret_cast<GSourceFunc>(+[](gint, GIOCondition, gpointer data) -> gboolean {
                return static_cast<Impl*>(data)->readXEvents() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            }),
            this, nullptr);
        g_source_attach(xSource, static_cast<GMainContext*>(connection->mainContext()));
    }

    bool readXEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->window == root && change->atom == activeWindowAtom && activeWindowAtom != 0) {
                    forgetFront();
                    activeProcessMayHaveChanged(xActivePID());
                }
                if (change->window == root && change->atom == currentDesktopAtom && currentDesktopAtom != 0)
                    notify(Notification::activeSpaceDidChange);
            }
            std::free(event);
        }
        return xcb_connection_has_error(x) == 0;
    }

    std::vector<std::uint32_t> xCardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t maxLength) {
        if (x == nullptr || property == 0) return {};
        auto cookie = xcb_get_property(x, 0, window, property, type, 0, maxLength);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(x, cookie, nullptr);
        if (reply == nullptr) return {};
        std::vector<std::uint32_t> values;
        if (reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    std::optional<std::int32_t> xActivePID() {
        const auto active = xCardinals(root, activeWindowAtom, XCB_ATOM_WINDOW, 1);
        if (active.empty() || active.front() == 0) return std::nullopt;
        const auto pid = xCardinals(active.front(), windowPIDAtom, XCB_ATOM_CARDINAL, 1);
        if (pid.empty() || pid.front() == 0) return std::nullopt;
        return static_cast<std::int32_t>(pid.front());
    }

    bool xActivateOwnWindows() {
        const auto clients = xCardinals(root, clientListAtom, XCB_ATOM_WINDOW, 4096);
        const auto own = static_cast<std::uint32_t>(getpid());
        bool sent = false;
        for (const auto window : clients) {
            const auto pid = xCardinals(window, windowPIDAtom, XCB_ATOM_CARDINAL, 1);
            if (pid.empty() || pid.front() != own) continue;
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = activeWindowAtom;
            message.data.data32[0] = 1; // from an application
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
            sent = true;
        }
        if (sent) xcb_flush(x);
        return sent;
    }

    // --- logind ---

    void subscribeSleep() {
        GError* error = nullptr;
        systemBus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (systemBus == nullptr) {
            g_clear_error(&error);
            return;
        }
        sleepSubscription = g_dbus_connection_signal_subscribe(
            systemBus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
                gboolean sleeping = TRUE;
                if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
                if (!sleeping) static_cast<Impl*>(data)->notify(Notification::didWake);
            },
            this, nullptr);
    }

    // --- The frontmost application ---

    // Processes with a window AT-SPI marks active; the remembered active window first.
    std::vector<std::int32_t> atspiActivePIDs() {
        std::vector<std::int32_t> pids;
        if (!connection->ready()) return pids;
        subscribeAtspi();
        if (lastActiveWindow) {
            if (isActiveWindow(lastActiveWindow.get())) {
                if (const auto pid = connection->processID(lastActiveWindow.get())) return {*pid};
            }
            lastActiveWindow.reset();
        }
        AtspiRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return pids;
        GError* error = nullptr;
        const auto count = std::min(atspi_accessible_get_child_count(desktop.get(), &error), maxApplications);
        if (error != nullptr) {
            g_error_free(error);
            return pids;
        }
        for (gint index = 0; index < count; ++index) {
            AtspiRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), index, &error));
            if (error != nullptr) {
                g_clear_error(&error);
                continue;
            }
            if (!application) continue;
            const auto windows = std::min(atspi_accessible_get_child_count(application.get(), &error), maxWindowsPerApplication);
            if (error != nullptr) {
                g_clear_error(&error);
                continue;
            }
            for (gint windowIndex = 0; windowIndex < windows; ++windowIndex) {
                AtspiRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), windowIndex, &error));
                if (error != nullptr) {
                    g_clear_error(&error);
                    continue;
                }
                if (!window || !isActiveWindow(window.get())) continue;
                if (const auto pid = connection->processID(application.get())) {
                    if (pids.empty()) lastActiveWindow = std::move(window);
                    pids.push_back(*pid);
                }
                break;
            }
        }
        return pids;
    }

    std::optional<std::int32_t> frontmostPID() {
        const auto candidates = atspiActivePIDs();
        const auto fromX = xActivePID();
        if (candidates.size() > 1 && fromX && std::find(candidates.begin(), candidates.end(), *fromX) != candidates.end())
            return fromX;
        if (!candidates.empty()) return candidates.front();
        return fromX;
    }

    std::optional<RunningApplication> describe(std::int32_t pid) {
        const auto started = startTime(pid);
        if (!started) return std::nullopt; // gone already
        if (const auto found = described.find(pid); found != described.end() && found->second.startTime == *started)
            return found->second.application;
        RunningApplication application{pid, std::nullopt, std::nullopt};
        const auto directories = DesktopEntry::dataDirectories(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"),
                                                               std::getenv("HOME"));
        if (!fromLaunchedDesktopFile(pid, directories, application)) fromMatchingExec(pid, directories, application);
        if (!application.localizedName) {
            auto name = readFile(procPath(pid, "comm"), 256);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
            if (!name.empty()) application.localizedName = std::move(name);
        }
        if (described.size() >= maxDescribedProcesses) described.clear();
        described[pid] = Described{*started, application};
        return application;
    }

    // The desktop file a launcher recorded in the environment, when it was recorded for this
    // very process (children inherit the variable, and with it a name that is not theirs).
    bool fromLaunchedDesktopFile(std::int32_t pid, const std::vector<std::string>& directories, RunningApplication& application) {
        const auto environment = readFile(procPath(pid, "environ"), maxProcFileBytes);
        const auto path = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE");
        if (!path || path->empty() || path->front() != '/') return false;
        if (const auto launchedPID = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
            launchedPID && *launchedPID != std::to_string(pid))
            return false;
        const auto id = DesktopEntry::fileID(*path, directories);
        if (!id) return false;
        const auto entry = readDesktopFile(*path);
        if (!entry) return false;
        application.bundleID = id;
        application.localizedName = entry->name;
        return true;
    }

    void fromMatchingExec(std::int32_t pid, const std::vector<std::string>& directories, RunningApplication& application) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink(procPath(pid, "exe"), error);
        const auto commandLine = readFile(procPath(pid, "cmdline"), 4096);
        std::vector<std::string> names;
        if (!error) names.push_back(baseName(executable.string()));
        if (!commandLine.empty()) names.push_back(baseName(std::string(commandLine.c_str())));
        if (names.empty()) return;
        indexPrograms(directories);
        for (const auto& name : names) {
            const auto found = programs.find(name);
            if (found == programs.end() || found->second.ambiguous) continue;
            application.bundleID = found->second.id;
            application.localizedName = found->second.name;
            return;
        }
    }

    // Program file name → the one desktop file that runs it; a program two files run is ambiguous.
    void indexPrograms(const std::vector<std::string>& directories) {
        const auto now = std::chrono::steady_clock::now();
        if (programsValid && now - programsIndexed < desktopIndexLifetime) return;
        programs.clear();
        std::map<std::string, bool> seenIDs; // an earlier data directory shadows a later one
        for (const auto& directory : directories) {
            std::error_code error;
            const std::filesystem::path applications = std::filesystem::path(directory) / "applications";
            std::filesystem::recursive_directory_iterator files(applications, std::filesystem::directory_options::skip_permission_denied, error);
            if (error) continue;
            for (const auto& file : files) {
                if (file.path().extension() != ".desktop") continue;
                const auto id = DesktopEntry::fileID(file.path().string(), directories);
                if (!id || seenIDs.contains(*id)) continue;
                seenIDs[*id] = true;
                const auto entry = readDesktopFile(file.path());
                if (!entry || !entry->exec) continue;
                const auto program = DesktopEntry::execProgram(*entry->exec);
                if (!program) continue;
                auto [found, inserted] = programs.try_emplace(*program, Program{*id, entry->name, false});
                if (!inserted && found->second.id != *id) found->second.ambiguous = true;
            }
        }
        programsIndexed = now;
        programsValid = true;
    }
};

LinuxWorkspace::LinuxWorkspace() : impl_(std::make_shared<Impl>()) {
    impl_->connection->run([impl = impl_] { impl->start(); }, queryBoundSeconds);
}

LinuxWorkspace::~LinuxWorkspace() {
    {
        std::lock_guard lock(impl_->observerMutex);
        impl_->observers.clear();
    }
    if (!impl_->connection->isLoopThread()) std::lock_guard delivering(impl_->deliveryMutex);
    impl_->connection->post([impl = impl_] { impl->stop(); });
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(impl_->frontMutex);
        if (std::chrono::steady_clock::now() < impl_->frontUntil) return impl_->front;
        generation = impl_->frontGeneration;
    }
    auto answer = impl_->connection->call(
        [impl = impl_]() -> std::optional<std::optional<RunningApplication>> {
            const auto pid = impl->frontmostPID();
            if (!pid) return std::optional<RunningApplication>();
            return impl->describe(*pid);
        },
        queryBoundSeconds, std::optional<std::optional<RunningApplication>>());
    if (!answer) return std::nullopt; // the loop did not answer in time: nothing to keep
    std::lock_guard lock(impl_->frontMutex);
    if (impl_->frontGeneration == generation) {
        impl_->front = *answer;
        impl_->frontUntil = std::chrono::steady_clock::now() + frontLifetime;
    }
    return *answer;
}

std::int32_t LinuxWorkspace::currentProcessID() const { return static_cast<std::int32_t>(getpid()); }

Workspace::ObservationToken LinuxWorkspace::addObserver(Notification notification, std::function<void()> callback) {
    std::lock_guard lock(impl_->observerMutex);
    const auto token = impl_->nextToken++;
    impl_->observers.emplace(token, std::make_pair(notification, std::move(callback)));
    return token;
}

void LinuxWorkspace::removeObserver(ObservationToken token) {
    {
        std::lock_guard lock(impl_->observerMutex);
        impl_->observers.erase(token);
    }
    // Wait out a delivery in progress, unless this is that delivery calling.
    if (!impl_->connection->isLoopThread()) std::lock_guard delivering(impl_->deliveryMutex);
}

bool LinuxWorkspace::activateCurrentApplication() {
    return impl_->connection->call([impl = impl_] { return impl->x != nullptr && impl->xActivateOwnWindows(); },
                                   queryBoundSeconds, false);
}

bool LinuxWorkspace::openAccessibilitySettings() {
    // The settings panels of the desktops that have one; the first installed is opened.
    static const std::vector<std::vector<const char*>> commands{
        {"gnome-control-center", "universal-access"},
        {"systemsettings", "kcm_access"},
    };
    for (const auto& command : commands) {
        gchar* program = g_find_program_in_path(command.front());
        if (program == nullptr) continue;
        std::vector<gchar*> arguments{program};
        for (std::size_t index = 1; index < command.size(); ++index) arguments.push_back(const_cast<gchar*>(command[index]));
        arguments.push_back(nullptr);
        GError* error = nullptr;
        const gboolean spawned = g_spawn_async(nullptr, arguments.data(), nullptr,
                                               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                               nullptr, nullptr, nullptr, &error);
        g_free(program);
        if (error != nullptr) g_error_free(error);
        if (spawned) return true;
    }
    return false;
}

} // namespace Platform
