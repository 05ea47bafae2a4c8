#pragma once

// Views drawn offscreen over a real session: a manual queue and clock, an inline background, a
// scripted reader and owner. Records reach the session the way they do in the application,
// through a read the owner commits, or as pause boundaries the owner reports.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "VazozerCore/VazozerReading.hpp"
#include "VazozerRuntime/UI/InspectorWidgets.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"
#include "VazozerRuntime/VazozerSession.hpp"
#include "VazozerRuntime/VazozerStorageControl.hpp"
#include "VazozerRuntimeUITests/VisibleTexts.hpp"

namespace UITestSupport {

using VazozerCore::ReadResult;
using VazozerCore::TextBlock;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerSnapshot;
using VazozerCore::VazozerStatus;
using VazozerRuntime::VazozerCommandOutcome;
using VazozerRuntime::VazozerObservationTicket;
using VazozerRuntime::VazozerOwnerReport;
using VazozerRuntime::VazozerSession;

// Dates in the views are written for this locale and zone, so that the texts are the same on
// every machine.
inline const VazozerRuntime::DateTextContext dates{"en_US", "UTC"};

class ScriptedReader final : public VazozerCore::VazozerReading {
public:
    ReadResult read(const VazozerCore::VazozerPolicy&, std::stop_token) override {
        std::lock_guard lock(mutex);
        return next;
    }

    std::mutex mutex;
    ReadResult next;
};

class ScriptedOwner final : public VazozerRuntime::VazozerStorageControl {
public:
    std::optional<VazozerObservationTicket> admitObservation(const Platform::UUID& id) override {
        return VazozerObservationTicket{.id = id, .epoch = 1};
    }
    Platform::Task<void> processPendingCommands() override { co_return; }
    bool commitObservation(const VazozerObservationTicket&, const VazozerRecord& record, const std::string&) override {
        stored[record.id] = record;
        return true;
    }
    void discardObservation(const VazozerObservationTicket&) override {}
    VazozerRecord readRecord(const Platform::UUID& id) override {
        ++recordReads;
        const auto found = stored.find(id);
        if (found == stored.end()) throw std::runtime_error("no such record");
        return found->second;
    }
    Platform::Task<VazozerCommandOutcome> requestResume() override {
        ++resumes;
        co_return resumeOutcome;
    }
    Platform::Task<VazozerCommandOutcome> requestPause() override {
        ++pauses;
        co_return pauseOutcome;
    }
    Platform::Task<VazozerCommandOutcome> requestClear() override {
        ++clears;
        if (onClear && clearOutcome == VazozerCommandOutcome::applied()) onClear();
        co_return clearOutcome;
    }

    VazozerCommandOutcome resumeOutcome = VazozerCommandOutcome::applied();
    VazozerCommandOutcome pauseOutcome = VazozerCommandOutcome::applied();
    VazozerCommandOutcome clearOutcome = VazozerCommandOutcome::applied();
    // What the owner does to the session while it deletes the history.
    std::function<void()> onClear;
    std::map<Platform::UUID, VazozerRecord> stored;
    int recordReads = 0;
    int resumes = 0;
    int pauses = 0;
    int clears = 0;
};

inline VazozerOwnerReport availableReport(bool capturing) {
    VazozerOwnerReport report;
    report.availability = VazozerOwnerReport::Availability::available();
    report.capturing = capturing;
    return report;
}

inline TextBlock block(std::string id, std::string text, TextKind kind = TextKind::reading, bool focused = false,
                       TextVisibility visibility = TextVisibility::intersectsViewport) {
    return TextBlock{.id = std::move(id), .text = std::move(text), .kind = kind,
                     .role = kind == TextKind::editing ? "AXTextArea" : "AXStaticText", .attribute = "AXValue",
                     .parentPath = std::nullopt, .visibility = visibility, .isFocused = focused};
}

// A mail window: a heading, a message split into two segments of one element, an editing field
// and a button label.
inline VazozerSnapshot mailSnapshot() {
    VazozerSnapshot snapshot;
    snapshot.startedAt = Platform::Date::fromSecondsSince1970(1'704'121'504.75);
    snapshot.finishedAt = Platform::Date::fromSecondsSince1970(1'704'121'505); // 15:05:05 UTC
    snapshot.source = VazozerCore::VazozerSource{
        .processID = 4242,
        .bundleID = "org.example.Mail",
        .appName = "Mail",
        .windowID = "4242-1",
        .windowTitle = "Inbox — Weekly planning",
        .documentURL = std::nullopt,
        .documentTitle = "Weekly planning",
    };
    snapshot.blocks = {
        block("0/0/AXValue/utf16:0", "Weekly planning"),
        block("0/1/AXValue/utf16:0", "Hello team, the review moves to Thursday. "),
        block("0/1/AXValue/utf16:42", "Bring the figures for the third quarter."),
        block("0/2/AXValue/utf16:0", "Thanks, see you then", TextKind::editing, true, TextVisibility::offscreen),
        TextBlock{.id = "0/3/AXTitle/utf16:0", .text = "Send", .kind = TextKind::label, .role = "AXButton",
                  .attribute = "AXTitle", .parentPath = "0", .visibility = TextVisibility::unknown},
    };
    snapshot.diagnostics = {VazozerDiagnostic{"budget.nodes", "The node budget was reached.", 8000}};
    snapshot.nodesVisited = 120;
    snapshot.isComplete = false;
    return snapshot;
}

inline ReadResult capturedResult(VazozerSnapshot snapshot) {
    return ReadResult{.status = VazozerStatus::captured, .snapshot = std::move(snapshot), .diagnostics = {}};
}

// A session with an owner, built on the queue's thread; the test drives the queue.
struct SessionFixture {
    SessionFixture() {
        session = VazozerSession::create(
            VazozerSession::Environment{.queue = queue, .background = background, .bundleIdentifier = "sh.tarvo.vuvo"},
            VazozerSession::Configuration{
                .reader = reader,
                .storageURL = "/tmp/tarvo-capture",
                .defaults = defaults,
                .automaticScheduling = false,
                .now = [this] { return clock.now(); },
                .permissionCheck = [this] { return granted; },
                .onSuccessfulVazozer = {},
            });
        session->attach(owner, availableReport(false));
        owner->onClear = [this] {
            session->historyClearWillBegin();
            session->historyDidClear();
        };
    }

    ~SessionFixture() { queue.runUntilIdle(); }

    // One read of `result`, committed by the owner while capture runs; returns the new record.
    const VazozerRecord& commitRead(ReadResult result) {
        {
            std::lock_guard lock(reader->mutex);
            reader->next = std::move(result);
        }
        const bool wasRunning = session->isRunning();
        if (!wasRunning) session->receive(availableReport(true));
        session->scheduleRead();
        queue.runUntilIdle();
        clock.advance(1);
        if (!wasRunning) session->receive(availableReport(false));
        return session->records().front();
    }

    // A record of any status, placed in the list as the owner places a pause boundary.
    const VazozerRecord& placeRecord(VazozerRecord record) {
        session->boundaryDidPersist(record);
        owner->stored[record.id] = record;
        return session->records().front();
    }

    Platform::ManualClock clock{Platform::Date::fromSecondsSince1970(1'704'121'505)};
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::shared_ptr<ScriptedOwner> owner = std::make_shared<ScriptedOwner>();
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    bool granted = true;
    std::shared_ptr<VazozerSession> session;
};

// Runs the queue, then Qt's posted events (deferred deletions included), until both are idle.
inline void settle(Platform::ManualMainQueue& queue) {
    for (int round = 0; round < 10; ++round) {
        const auto ran = queue.runUntilIdle();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (ran == 0 && queue.pendingWorkCount() == 0) break;
    }
}

// Saves a grab of `widget` into the build folder.
bool savePNG(QWidget* widget, const char* name);

} // namespace UITestSupport
