#pragma once

// Scripted members of the main window's workspace: plain fields to set, a log of the calls, and
// operations that answer after one second of virtual time on the queue they are given.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MainQueue.hpp"
#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace WorkspaceTesting {

using namespace TarvoVuvoApp;

inline constexpr double answerDelay = 1;

class FakeCapture final : public WorkspaceCapture, public Platform::ObservableObject {
public:
    explicit FakeCapture(Platform::MainQueue& queue) : queue_(queue) {}
    bool running = false;
    bool permission = true;
    std::optional<std::string> error;
    OwnerAvailability availability = OwnerAvailability::available;
    bool effectPending = false;
    std::vector<std::string> calls;

    bool isRunning() const override { return running; }
    bool permissionGranted() const override { return permission; }
    std::optional<std::string> lastError() const override { return error; }
    OwnerAvailability ownerAvailability() const override { return availability; }
    bool ownerEffectPending() const override { return effectPending; }
    Platform::Task<void> pause() override {
        calls.push_back("pause");
        co_await queue_.sleep(answerDelay, {});
        running = false;
        notifyChanged();
    }
    Platform::Task<void> start(bool rememberIntent) override {
        calls.push_back(rememberIntent ? "start(remember)" : "start");
        co_await queue_.sleep(answerDelay, {});
        running = true;
        notifyChanged();
    }
    Platform::Subscription subscribe(std::function<void()> callback) override {
        return ObservableObject::subscribe(std::move(callback));
    }
    void changed() { notifyChanged(); }

private:
    Platform::MainQueue& queue_;
};

class FakeActivity final : public WorkspaceActivity {
public:
    explicit FakeActivity(Platform::MainQueue& queue) : queue_(queue) {}
    // The outcome of each opening, by event id; opened when absent.
    std::vector<std::pair<Platform::UUID, OpenResult>> outcomes;
    std::vector<LocalQuestionSourceTarget> opened;
    std::vector<std::string> calls;

    Platform::Task<OpenResult> openQuestionSource(LocalQuestionSourceTarget target) override {
        opened.push_back(target);
        co_await queue_.sleep(answerDelay, {});
        for (const auto& [id, outcome] : outcomes) {
            if (id == target.eventID) co_return outcome;
        }
        co_return OpenResult::opened;
    }
    void setQuery(std::string query) override { calls.push_back("query=" + query); }
    void requestOverview() override { calls.push_back("overview"); }
    void setSelectedID(std::optional<Platform::UUID> id) override {
        calls.push_back("selected=" + (id ? id->uuidString() : std::string("none")));
    }

private:
    Platform::MainQueue& queue_;
};

class FakeQuestions final : public WorkspaceQuestions, public Platform::ObservableObject {
public:
    explicit FakeQuestions(Platform::MainQueue& queue) : queue_(queue) {}
    bool asking = false;
    bool admissionClosed = false;
    std::uint64_t revision = 0;
    std::optional<std::string> lastError;
    // How the next asks end: true stores an answer (the revision moves), false fails with an error.
    bool answerStores = true;
    std::vector<AskRequest> asked;

    bool isAsking() const override { return asking; }
    bool isAdmissionClosed() const override { return admissionClosed; }
    std::uint64_t contentRevision() const override { return revision; }
    std::optional<std::string> error() const override { return lastError; }
    std::shared_ptr<const ConversationContext> generalConversationContext() const override { return nullptr; }
    Platform::Task<void> ask(AskRequest request) override {
        asked.push_back(request);
        co_await queue_.sleep(answerDelay, {});
        if (answerStores) {
            ++revision;
            lastError.reset();
        } else {
            lastError = "The local memory could not answer.";
        }
        notifyChanged();
    }
    Platform::Subscription subscribe(std::function<void()> callback) override {
        return ObservableObject::subscribe(std::move(callback));
    }
    void changed() { notifyChanged(); }

private:
    Platform::MainQueue& queue_;
};

class FakeMeetings final : public WorkspaceMeetings {
public:
    explicit FakeMeetings(Platform::MainQueue& queue) : queue_(queue) {}
    bool opens = true;
    Platform::Task<bool> openSource(VelnorMeetingSource) override {
        co_await queue_.sleep(answerDelay, {});
        co_return opens;
    }

private:
    Platform::MainQueue& queue_;
};

class FakeWriting final : public WorkspaceWriting {
public:
    std::optional<Platform::UUID> active;
    std::vector<WorkspaceDraft> list;
    bool evidenceCurrent = true;
    std::vector<std::string> calls;

    std::optional<Platform::UUID> activeDraftID() const override { return active; }
    void setActiveDraftID(std::optional<Platform::UUID> id) override {
        active = id;
        calls.push_back(id ? "active=" + id->uuidString() : "active=none");
    }
    std::optional<WorkspaceDraft> activeDraft() const override {
        for (const auto& draft : list) {
            if (active && draft.id == *active) return draft;
        }
        return std::nullopt;
    }
    std::vector<WorkspaceDraft> drafts() const override { return list; }
    void apply(const EditorialDevelopmentBrief& brief) override { calls.push_back("apply " + brief.ideaID); }
    void preparePersonalTopic(const std::string& text, std::shared_ptr<const EditorialDossierFacts>) override {
        calls.push_back("topic '" + text + "'");
    }
    void openSavedDraft(const Platform::UUID& id) override {
        active = id;
        calls.push_back("open " + id.uuidString());
    }
    bool evidenceIsCurrent(const WorkspaceDraft&) const override { return evidenceCurrent; }
};

class FakeEditorial final : public WorkspaceEditorial {
public:
    bool confirmed = true;
    std::optional<std::string> lastError;
    bool draftableIdeas = false;
    Operation current = Operation::none;
    std::vector<QueueEntry> entries;
    // What an enqueue adds in front of the queue; nothing when absent.
    std::optional<QueueEntry> enqueued;
    std::optional<std::string> enqueueError;
    int enqueueCount = 0;

    bool isConfirmed() const override { return confirmed; }
    std::optional<std::string> error() const override { return lastError; }
    bool hasDraftableIdeas() const override { return draftableIdeas; }
    Operation operation() const override { return current; }
    std::shared_ptr<const EditorialDossierFacts> firstPostDossierFacts() const override { return nullptr; }
    void enqueue(const WorkspaceDraft&, const std::optional<std::string>&) override {
        ++enqueueCount;
        lastError = enqueueError;
        if (enqueued) entries.insert(entries.begin(), *enqueued);
    }
    std::vector<QueueEntry> queue() const override { return entries; }
};

class FakeHourly final : public WorkspaceHourly {
public:
    std::optional<std::string> lastError;
    bool working = false;
    std::optional<std::string> error() const override { return lastError; }
    bool isWorking() const override { return working; }
};

class FakeFirstLaunch final : public WorkspaceFirstLaunch {
public:
    bool setupComplete = true;
    bool eligible = true;
    bool activationRequested = false;
    std::optional<Platform::Date> firstCapture;
    bool isSetupComplete() const override { return setupComplete; }
    bool isEditorialEligible(Platform::Date) const override { return eligible; }
    bool vazozerActivationRequested() const override { return activationRequested; }
    std::optional<Platform::Date> firstSuccessfulVazozerAt() const override { return firstCapture; }
};

class FakeAccount final : public WorkspaceManagedAccount {
public:
    bool ready = true;
    std::optional<std::string> namespaceText = "account-a";
    bool transport = true;
    std::optional<TarvoProfileIdentity> identity;
    std::optional<std::string> displayName;
    std::vector<std::string> sentPaths;
    bool isReady() const override { return ready; }
    std::optional<TarvoProfileIdentity> profileIdentity() const override { return identity; }
    std::optional<std::string> linkedInDisplayName() const override { return displayName; }
    std::optional<std::string> connectionNamespace() const override { return namespaceText; }
    bool hasTransport() const override { return transport; }
    Platform::Task<std::string> signedChecked(std::string path, std::string body, std::size_t, double, bool) override {
        sentPaths.push_back(path);
        co_return "reply to " + body;
    }
};

class FakeSales final : public WorkspaceSales {
public:
    explicit FakeSales(Platform::MainQueue& queue) : queue_(queue) {}
    Platform::UUID currentGeneration = Platform::UUID::random();
    bool opens = true;
    int refreshes = 0;
    Platform::UUID generation() const override { return currentGeneration; }
    Platform::Task<bool> openOutreachProposal(TarvoOutreachProposal, Platform::UUID) override {
        co_await queue_.sleep(answerDelay, {});
        co_return opens;
    }
    Platform::Task<bool> refresh() override {
        ++refreshes;
        co_return true;
    }

private:
    Platform::MainQueue& queue_;
};

class FakeOutreach final : public WorkspaceOutreach {
public:
    Platform::UUID session = Platform::UUID::random();
    Platform::UUID sessionID() const override { return session; }
};

class FakeLinkedInAccess final : public WorkspaceLinkedInAccess {
public:
    bool isConnecting = false;
    std::optional<std::string> text;
    bool connecting() const override { return isConnecting; }
    std::optional<std::string> message() const override { return text; }
};

} // namespace WorkspaceTesting
