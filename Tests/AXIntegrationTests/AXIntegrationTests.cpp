// Reads a real Qt window over AT-SPI with the Linux backends. Each test starts its own window in
// the private desktop session that run-under-xvfb.sh provides (CTest runs every test through it).

#include "AXVazozer/AXReader.hpp"
#include "DesktopSession.hpp"
#include "Platform/AtspiAccessibility.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/LinuxWorkspace.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace AX = Platform::AX;

const std::string labelText = "Quarterly figures are ready for review";
// U+1D11E (a clef) takes two UTF-16 code units.
const std::string notesText = "First line of the notes\nSecond line with a clef \xF0\x9D\x84\x9E inside";
const std::string secret = "hunter2-SECRET-5531";
const std::string controlText = "Control text 8841";
const std::string windowTitle = "Tarvo AX Test Window";
const std::string desktopID = "sh.tarvo.AXTestWindow";

using DesktopSession::eventually;

// The test window process; killed when the value goes.
class TestWindow {
public:
    explicit TestWindow(const std::filesystem::path& desktopFile) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.starts_with("QT_") || text.starts_with("GIO_LAUNCHED_DESKTOP_FILE")) continue;
            environment.push_back(text);
        }
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        environment.push_back("GIO_LAUNCHED_DESKTOP_FILE=" + desktopFile.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::vector<std::string> arguments{TARVO_AX_TEST_WINDOW, labelText, notesText, secret, controlText};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        if (posix_spawn(&pid_, TARVO_AX_TEST_WINDOW, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[0]);
        input_ = pipe[1];
    }

    ~TestWindow() {
        if (input_ >= 0) ::close(input_);
        terminate();
    }

    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& command) {
        const auto line = command + "\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    void signal(int number) { ::kill(pid_, number); }

    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
};

std::string join(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    std::string text;
    for (const auto& diagnostic : diagnostics) text += diagnostic.code + " ";
    return text;
}

std::optional<std::string> stringValue(const AX::Answer& answer) {
    if (answer.error != AX::success || !answer.value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*answer.value)) return *text;
    return std::nullopt;
}

// Every string an attribute value holds, for the "never anywhere" checks.
void collectStrings(const AX::Value& value, std::vector<std::string>& strings) {
    if (const auto* text = std::get_if<std::string>(&value)) strings.push_back(*text);
    if (const auto* url = std::get_if<AX::URLText>(&value)) strings.push_back(url->absoluteString);
}

class AXIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DesktopSession::enter(accessibility, std::chrono::milliseconds(25)));

        folder = std::filesystem::temp_directory_path() / ("tarvo-ax-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "applications");
        desktopFile = folder / "applications" / (desktopID + ".desktop");
        std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=" << windowTitle
                                   << "\nExec=AXTestWindow\n";

        window = std::make_unique<TestWindow>(desktopFile);
        ASSERT_GT(window->pid(), 0) << "could not start " << TARVO_AX_TEST_WINDOW;
        ASSERT_TRUE(eventually([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->processID == window->pid();
        })) << "the test window never became the frontmost application";
    }

    void TearDown() override {
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    AX::Element focusedWindow() {
        const auto answer = accessibility.copyAttributeValue(accessibility.applicationElement(window->pid()), "AXFocusedWindow");
        EXPECT_EQ(answer.error, AX::success);
        if (!answer.value || !std::holds_alternative<AX::Element>(*answer.value)) return {};
        return std::get<AX::Element>(*answer.value);
    }

    struct Node {
        AX::Element element;
        std::string role;
    };

    // Every element below the window, depth first, with its role.
    std::vector<Node> tree(const AX::Element& root) {
        std::vector<Node> nodes;
        std::vector<AX::Element> stack{root};
        while (!stack.empty() && nodes.size() < 200) {
            const auto element = stack.back();
            stack.pop_back();
            const std::string_view names[] = {"AXRole", "AXChildren"};
            const auto answer = accessibility.copyAttributeValues(element, names);
            if (answer.error != AX::success || !answer.values) continue;
            const auto* role = std::get_if<std::string>(&(*answer.values)[0]);
            nodes.push_back({element, role != nullptr ? *role : ""});
            if (const auto* children = std::get_if<AX::ElementList>(&(*answer.values)[1]))
                for (auto child = children->rbegin(); child != children->rend(); ++child) stack.push_back(*child);
        }
        return nodes;
    }

    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    std::filesystem::path folder;
    std::filesystem::path desktopFile;
    std::unique_ptr<TestWindow> window;
};

TEST_F(AXIntegration, ReaderCapturesTheWindowAndNeverTheSecret) {
    Platform::SystemClock clock;
    Platform::LoopMainQueue mainQueue(clock);
    AXVazozer::AXReader reader(accessibility, workspace, mainQueue, clock);
    VazozerCore::VazozerPolicy policy;
    policy.maxNodes = 500;
    policy.maxDepth = 32;
    policy.maxCharacters = 20000;
    policy.maxDuration = 1.2;

    const auto result = reader.read(policy, window->pid(), std::stop_token{});

    ASSERT_EQ(result.status, VazozerCore::VazozerStatus::captured) << join(result.diagnostics);
    ASSERT_TRUE(result.snapshot);
    const auto& snapshot = *result.snapshot;
    std::map<std::string, std::string> textByRole;
    std::string allTexts;
    for (const auto& block : snapshot.blocks) {
        textByRole[block.role] += block.text;
        allTexts += block.text + "\n";
    }
    EXPECT_NE(allTexts.find(labelText), std::string::npos) << allTexts;
    EXPECT_NE(textByRole["AXTextArea"].find(notesText), std::string::npos) << allTexts;
    EXPECT_NE(textByRole["AXTextField"].find(controlText), std::string::npos) << allTexts;

    const auto encoded = Platform::JSON::write(Platform::JSON::encode(snapshot));
    EXPECT_EQ(encoded.find(secret), std::string::npos);
    EXPECT_EQ(join(result.diagnostics).find(secret), std::string::npos);
    bool secureSkipped = false;
    for (const auto& diagnostic : snapshot.diagnostics)
        if (diagnostic.code == "excluded.secureSubtrees") secureSkipped = diagnostic.count >= 2;
    EXPECT_TRUE(secureSkipped) << join(snapshot.diagnostics);

    EXPECT_EQ(snapshot.source.processID, window->pid());
    EXPECT_EQ(snapshot.source.bundleID, desktopID);
    EXPECT_EQ(snapshot.source.appName, windowTitle);
    EXPECT_EQ(snapshot.source.windowTitle, windowTitle);
}

TEST_F(AXIntegration, BackendMapsRolesTextsAndRefusesSecureFields) {
    const auto application = accessibility.applicationElement(window->pid());
    const auto windowElement = focusedWindow();
    ASSERT_FALSE(windowElement.isNull());
    EXPECT_EQ(stringValue(accessibility.copyAttributeValue(application, "AXRole")), "AXApplication");
    EXPECT_EQ(stringValue(accessibility.copyAttributeValue(windowElement, "AXRole")), "AXWindow");
    EXPECT_EQ(stringValue(accessibility.copyAttributeValue(windowElement, "AXTitle")), windowTitle);
    const auto parent = accessibility.copyAttributeValue(windowElement, "AXParent");
    ASSERT_TRUE(parent.value && std::holds_alternative<AX::Element>(*parent.value));
    EXPECT_EQ(std::get<AX::Element>(*parent.value), application);

    const auto nodes = tree(windowElement);
    std::vector<AX::Element> secureFields;
    std::optional<AX::Element> notes;
    std::vector<std::string> strings;
    bool labelSeen = false;
    bool controlSeen = false;
    bool hiddenScrollBar = false;
    for (const auto& node : nodes) {
        const std::string_view names[] = {"AXRole",   "AXSubrole",            "AXTitle",    "AXDescription",
                                          "AXValue",  "AXHidden",             "AXNumberOfCharacters",
                                          "AXPosition", "AXSize", "AXVisibleCharacterRange"};
        const auto answer = accessibility.copyAttributeValues(node.element, names);
        ASSERT_EQ(answer.error, AX::success) << node.role;
        const auto& values = *answer.values;
        for (const auto& value : values) collectStrings(value, strings);
        const auto* value = std::get_if<std::string>(&values[4]);
        if (node.role == "AXSecureTextField") {
            secureFields.push_back(node.element);
            EXPECT_EQ(std::get_if<std::string>(&values[1]) ? std::get<std::string>(values[1]) : "", "AXSecureTextField");
            for (const std::size_t refused : {2, 3, 4, 6, 9})
                EXPECT_FALSE(std::holds_alternative<std::string>(values[refused]) ||
                             std::holds_alternative<std::int64_t>(values[refused]) ||
                             std::holds_alternative<AX::Range>(values[refused]))
                    << "attribute " << names[refused] << " of a secure field";
        }
        if (node.role == "AXStaticText" && value != nullptr && *value == labelText) labelSeen = true;
        if (node.role == "AXTextField" && value != nullptr && *value == controlText) controlSeen = true;
        if (node.role == "AXTextArea") {
            notes = node.element;
            EXPECT_EQ(value != nullptr ? *value : "", notesText);
            // 56 code points, one of them outside the basic plane.
            EXPECT_EQ(std::get_if<std::int64_t>(&values[6]) ? std::get<std::int64_t>(values[6]) : -1, 57);
        }
        if (node.role == "AXScrollBar" && std::get_if<bool>(&values[5]) && std::get<bool>(values[5])) hiddenScrollBar = true;
    }
    EXPECT_TRUE(labelSeen);
    EXPECT_TRUE(controlSeen);
    EXPECT_TRUE(hiddenScrollBar);
    EXPECT_EQ(secureFields.size(), 2u) << "Qt's password field and the exposed password field";
    for (const auto& text : strings) EXPECT_EQ(text.find(secret), std::string::npos) << text;

    for (const auto& field : secureFields) {
        const auto range = accessibility.copyParameterizedAttributeValue(field, "AXStringForRange", AX::Range{0, 4});
        EXPECT_NE(range.error, AX::success);
        EXPECT_FALSE(range.value);
        EXPECT_FALSE(accessibility.isAttributeSettable(field, "AXValue").settable);
    }

    ASSERT_TRUE(notes);
    const std::int64_t clef = 48; // UTF-16 offset of U+1D11E
    const auto slice = [&](std::int64_t location, std::int64_t length) {
        return stringValue(accessibility.copyParameterizedAttributeValue(*notes, "AXStringForRange", AX::Range{location, length}));
    };
    EXPECT_EQ(slice(clef, 2), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(slice(clef + 2, 7), " inside");
    EXPECT_EQ(slice(clef - 5, 6), "clef \xEF\xBF\xBD") << "a cut surrogate pair keeps its length as U+FFFD";
    EXPECT_EQ(accessibility.copyParameterizedAttributeValue(*notes, "AXStringForRange", AX::Range{50, 8}).error,
              AX::illegalArgument);
    const auto bounds = accessibility.copyParameterizedAttributeValue(*notes, "AXBoundsForRange", AX::Range{clef, 2});
    ASSERT_EQ(bounds.error, AX::success);
    const auto& rect = std::get<AX::Rect>(*bounds.value);
    EXPECT_GT(rect.width, 0);
    EXPECT_GT(rect.height, 0);

    const auto focused = accessibility.copyAttributeValue(application, "AXFocusedUIElement");
    ASSERT_TRUE(focused.value && std::holds_alternative<AX::Element>(*focused.value));
    EXPECT_EQ(std::get<AX::Element>(*focused.value), *notes);
}

TEST_F(AXIntegration, SilentAndVanishedApplicationsGiveAXErrors) {
    const auto windowElement = focusedWindow();
    ASSERT_FALSE(windowElement.isNull());
    ASSERT_EQ(accessibility.setGlobalMessagingTimeout(0.1), AX::success);

    // Every kind of request, its answers kept from the reads before.
    std::optional<AX::Element> notes;
    for (const auto& node : tree(windowElement))
        if (node.role == "AXTextArea") notes = node.element;
    ASSERT_TRUE(notes);
    ASSERT_TRUE(stringValue(accessibility.copyParameterizedAttributeValue(*notes, "AXStringForRange", AX::Range{0, 5})));
    ASSERT_EQ(accessibility.isAttributeSettable(*notes, "AXValue").error, AX::success);

    window->signal(SIGSTOP);
    // Answers kept from earlier reads stand only while the application answered within 0.1 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto started = std::chrono::steady_clock::now();
    const auto silent = accessibility.copyAttributeValue(windowElement, "AXRole");
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto silentRange = accessibility.copyParameterizedAttributeValue(*notes, "AXStringForRange", AX::Range{0, 5});
    const auto silentSettable = accessibility.isAttributeSettable(*notes, "AXValue");
    const auto silentText = accessibility.copyAttributeValue(*notes, "AXValue");
    window->signal(SIGCONT);
    EXPECT_EQ(silent.error, AX::cannotComplete);
    EXPECT_LT(waited, 1.0);
    EXPECT_EQ(silentRange.error, AX::cannotComplete);
    EXPECT_EQ(silentSettable.error, AX::cannotComplete);
    EXPECT_EQ(silentText.error, AX::cannotComplete);

    ASSERT_EQ(stringValue(accessibility.copyAttributeValue(windowElement, "AXRole")), "AXWindow");
    const auto pid = window->pid();
    window->terminate();
    EXPECT_TRUE(eventually([&] {
        return accessibility.copyAttributeValue(windowElement, "AXRole").error == AX::invalidUIElement;
    }, 5));
    EXPECT_EQ(accessibility.copyAttributeValue(accessibility.applicationElement(pid), "AXFocusedWindow").error,
              AX::invalidUIElement);
}

// Reads answered from the backend's cache on the caller's thread: an answer made stale by an
// event the backend has handled is never given again, and readers on several threads at once,
// while the application changes, only ever see whole answers.
TEST_F(AXIntegration, KeptAnswersNeverOutliveTheEventThatChangedThem) {
    const auto notes = [&]() -> std::optional<AX::Element> {
        for (const auto& node : tree(focusedWindow()))
            if (node.role == "AXTextArea") return node.element;
        return std::nullopt;
    }();
    ASSERT_TRUE(notes);
    ASSERT_EQ(stringValue(accessibility.copyAttributeValue(*notes, "AXValue")), notesText);

    // The observer is called in the same dispatch of the event as the cache hears it, after it.
    std::mutex mutex;
    int changes = 0;
    auto creation = accessibility.createObserver(window->pid(), [&](const AX::Element&, const std::string&) {
        std::lock_guard lock(mutex);
        ++changes;
    });
    ASSERT_EQ(creation.error, AX::success);
    ASSERT_EQ(creation.observer->addNotification(accessibility.applicationElement(window->pid()), "AXValueChanged"),
              AX::success);
    creation.observer->startDelivery();
    const auto changesSoFar = [&] {
        std::lock_guard lock(mutex);
        return changes;
    };
    for (const std::string word : {"alpha", "bravo", "charlie", "delta", "echo"}) {
        // The text is kept from the read before: answered without a request.
        ASSERT_TRUE(stringValue(accessibility.copyAttributeValue(*notes, "AXValue")));
        const int before = changesSoFar();
        window->send("append " + word);
        ASSERT_TRUE(eventually([&] { return changesSoFar() > before; }, 5, std::chrono::milliseconds(1))) << word;
        const auto value = stringValue(accessibility.copyAttributeValue(*notes, "AXValue"));
        ASSERT_TRUE(value);
        EXPECT_NE(value->find(word), std::string::npos) << "a kept text outlived its change: " << *value;
        const auto length = accessibility.copyAttributeValue(*notes, "AXNumberOfCharacters");
        ASSERT_TRUE(length.value && std::holds_alternative<std::int64_t>(*length.value));
        EXPECT_EQ(std::get<std::int64_t>(*length.value), static_cast<std::int64_t>(value->size()) - 2)
            << "the length and the text come from one generation (the clef is 4 bytes, 2 units)";
    }

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> failures{0};
    std::vector<std::string> wrong;
    std::vector<std::thread> readers;
    const auto windowElement = focusedWindow();
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (const auto& node : tree(windowElement)) {
                    const std::string_view names[] = {"AXRole", "AXValue", "AXTitle", "AXHidden", "AXPosition", "AXSize"};
                    const auto answer = accessibility.copyAttributeValues(node.element, names);
                    reads.fetch_add(1);
                    if (answer.error != AX::success) {
                        failures.fetch_add(1);
                        continue;
                    }
                    const auto* value = std::get_if<std::string>(&(*answer.values)[1]);
                    if (node.role == "AXTextArea" && (value == nullptr || !value->starts_with(notesText))) {
                        std::lock_guard lock(mutex);
                        wrong.push_back(value != nullptr ? *value : "(none)");
                    }
                }
            }
        });
    }
    for (int change = 0; change < 20; ++change) {
        window->send("append line " + std::to_string(change));
        if (change % 5 == 0) window->send("title Window " + std::to_string(change));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

TEST_F(AXIntegration, WorkspaceNamesTheFrontmostApplicationAndReportsActivation) {
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleID, desktopID);
    EXPECT_EQ(front->localizedName, windowTitle);
    EXPECT_EQ(workspace.currentProcessID(), ::getpid());

    std::atomic<int> activations{0};
    const auto token = workspace.addObserver(Platform::Workspace::Notification::didActivateApplication,
                                             [&] { activations.fetch_add(1); });
    TestWindow second(desktopFile);
    ASSERT_GT(second.pid(), 0);
    EXPECT_TRUE(eventually([&] {
        const auto now = workspace.frontmostApplication();
        return now && now->processID == second.pid();
    })) << "the second window never came to the front";
    EXPECT_TRUE(eventually([&] { return activations.load() > 0; }, 5));

    workspace.removeObserver(token);
}

TEST_F(AXIntegration, ObserverDeliversRegisteredNotificationsUntilStopped) {
    const auto application = accessibility.applicationElement(window->pid());
    const auto windowElement = focusedWindow();
    ASSERT_FALSE(windowElement.isNull());

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> received; // (element identity, notification)
    auto creation = accessibility.createObserver(window->pid(), [&](const AX::Element& element, const std::string& name) {
        std::lock_guard lock(mutex);
        received.emplace_back(element.identity(), name);
    });
    ASSERT_EQ(creation.error, AX::success);
    auto& observer = *creation.observer;
    EXPECT_EQ(observer.addNotification(application, "AXValueChanged"), AX::success);
    EXPECT_EQ(observer.addNotification(windowElement, "AXTitleChanged"), AX::success);
    EXPECT_EQ(observer.addNotification(windowElement, "AXTitleChanged"), -25209) << "already registered";
    EXPECT_EQ(observer.addNotification(windowElement, "AXNoSuchNotification"), AX::notificationUnsupported);
    observer.startDelivery();

    const auto seen = [&](const std::string& name, const std::optional<std::string>& identity) {
        std::lock_guard lock(mutex);
        for (const auto& [element, notification] : received)
            if (notification == name && (!identity || element == *identity)) return true;
        return false;
    };
    window->send("append A new paragraph");
    EXPECT_TRUE(eventually([&] { return seen("AXValueChanged", std::nullopt); }, 5));
    window->send("title Renamed window");
    EXPECT_TRUE(eventually([&] { return seen("AXTitleChanged", windowElement.identity()); }, 5));

    EXPECT_EQ(observer.removeNotification(application, "AXValueChanged"), AX::success);
    EXPECT_EQ(observer.removeNotification(application, "AXValueChanged"), -25210) << "not registered";
    observer.stopDelivery();
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex);
        count = received.size();
    }
    // A witness registered later hears the next title change in the same dispatch, after the
    // stopped observer would have: once the witness has it, a stray delivery would have landed.
    std::atomic<bool> witnessed{false};
    auto witness = accessibility.createObserver(window->pid(), [&](const AX::Element&, const std::string& name) {
        if (name == "AXTitleChanged") witnessed.store(true);
    });
    ASSERT_EQ(witness.error, AX::success);
    ASSERT_EQ(witness.observer->addNotification(windowElement, "AXTitleChanged"), AX::success);
    witness.observer->startDelivery();
    window->send("append More text");
    window->send("title Renamed again");
    EXPECT_TRUE(eventually([&] { return witnessed.load(); }, 5));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), count);
}

} // namespace
