#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

class QAbstractButton;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Platform {
class MainQueue;
struct Localized;
} // namespace Platform

namespace TarvoVuvoApp {
class LocalQuestionCoordinator;
struct LocalQuestionRecord;
struct QuestionPageState;
} // namespace TarvoVuvoApp

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;
class LocalQuestionView;
class QuitSheetRegistration;

// What the page's builder owns and does: the composer's text, the message waiting for its answer,
// the asking itself and the opening of a source.
struct TarvoConversationInputs {
    std::function<std::string()> message;
    std::function<void(std::string)> setMessage;
    std::function<std::optional<std::string>()> pendingMessage;
    // Receives the composer's text as typed.
    std::function<void(const std::string&)> send;
    std::function<void(const LocalQuestionSourceSelection&)> openSource;
    // Called whenever the message or the pending message may have changed.
    std::function<Platform::Subscription(std::function<void()>)> subscribe;
};

// The "Ask Tarvo" page: the general conversation with the assistant, oldest exchange first, each
// answer with its sources; the composer; and the sheet of every earlier question.
//
// Main thread only. It asks nothing itself: the composer's text goes to `send`, a chosen source to
// `openSource`. It owns only its sheet (registered with the quit-sheet router while open: holding
// the quit while the composer has text) and which source groups are open. It redraws at most once
// per turn of the event loop, and keeps the newest exchange in view when the history's length or
// the pending message changes.
class TarvoConversationView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 820;

    TarvoConversationView(std::shared_ptr<LocalQuestionCoordinator> coordinator, TarvoConversationInputs inputs,
                          InterfaceLanguage& language, Platform::MainQueue& queue, QuitSheetRouter& router,
                          QWidget* parent = nullptr);
    ~TarvoConversationView() override;

    void showEarlierQuestions();
    void closeEarlierQuestions();

    // What is on screen, for tests.
    QPlainTextEdit* field() const { return field_; }
    QAbstractButton* sendButton() const { return send_; }
    QPushButton* earlierQuestionsButton() const { return earlier_; }
    QScrollArea* transcript() const { return scroll_; }
    QDialog* sheet() const;
    LocalQuestionView* sheetView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TranscriptKey {
        std::uint64_t revision = 0;
        std::vector<Platform::UUID> ids;
        std::optional<std::string> pending;
        bool finishingAnother = false;
        std::optional<std::string> error;
        std::optional<std::string> notice;
        std::string language;
        bool operator==(const TranscriptKey&) const = default;
    };

    void scheduleRefresh();
    void refresh();
    void rebuildTranscript(const QuestionPageState& state);
    void scrollToLatest();
    QWidget* makeHeader();
    QWidget* makeComposer();
    QWidget* userMessage(const std::string& text, QWidget* parent);
    QWidget* exchange(const LocalQuestionRecord& record, QWidget* parent);
    QWidget* welcome(QWidget* parent);
    QString text(const Platform::Localized& localized) const;
    void retranslate();

    std::shared_ptr<LocalQuestionCoordinator> coordinator_;
    TarvoConversationInputs inputs_;
    InterfaceLanguage& language_;
    Platform::MainQueue& queue_;
    QuitSheetRouter& router_;
    std::string currentLanguage_;

    QLabel* title_ = nullptr;
    QPushButton* earlier_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QAbstractButton* send_ = nullptr;
    QLabel* recentPart_ = nullptr;
    QLabel* olderDropped_ = nullptr;
    QPointer<QDialog> sheet_;
    QPointer<LocalQuestionView> sheetView_;
    QPointer<QuitSheetRegistration> sheetRegistration_;

    std::optional<TranscriptKey> transcriptKey_;
    std::optional<std::size_t> shownHistoryCount_;
    std::optional<std::optional<std::string>> shownPending_;
    std::set<Platform::UUID> openGroups_;
    bool pinLatest_ = false;
    std::uint64_t pinGeneration_ = 0;
    bool refreshPending_ = false;
    bool syncingField_ = false;
    Platform::Subscription coordinatorSubscription_;
    Platform::Subscription inputsSubscription_;
};

} // namespace TarvoVuvoApp::UI
