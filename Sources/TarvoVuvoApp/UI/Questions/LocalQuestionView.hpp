#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionViewModel.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace TarvoVuvoApp::UI {

// The screen of saved local questions: per record its statements with source buttons, what stays
// unestablished, the search levels, the stop reason, the selection's limits and the cost. With the
// composer it also asks new questions; without it, it is the history of earlier questions.
//
// Main thread only. It owns nothing but the draft (in its model) and which "Sources consulted"
// groups are open; everything else is redrawn from the coordinator, at most once per turn of the
// event loop. What opening a source does is the embedding view's.
class LocalQuestionView : public QWidget {
    Q_OBJECT

public:
    using OpenSource = std::function<void(const LocalQuestionSourceSelection&)>;

    static constexpr int maximumListWidth = 860;

    LocalQuestionView(std::shared_ptr<LocalQuestionCoordinator> coordinator, OpenSource onOpenSource,
                      std::string initialQuestion, bool showsComposer, Platform::MainQueue& queue,
                      QWidget* parent = nullptr);
    ~LocalQuestionView() override;

    LocalQuestionViewModel& model() const { return *model_; }
    // What is on screen, for tests.
    QPlainTextEdit* field() const { return field_; }
    QPushButton* askButton() const { return ask_; }
    QPushButton* clearButton() const { return clear_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the list is drawn from: a change of the draft alone keeps it.
    struct ListKey {
        std::uint64_t revision = 0;
        std::size_t count = 0;
        std::optional<Platform::UUID> first;
        bool asking = false;
        std::optional<std::string> error;
        std::optional<std::string> notice;
        std::int64_t omitted = 0;
        bool operator==(const ListKey&) const = default;
    };

    void scheduleRefresh();
    void refresh();
    void rebuildList();
    QWidget* makeHeader();
    QWidget* makeComposer();
    QWidget* answer(const LocalQuestionRecord& record, QWidget* parent);
    QWidget* statusLine(const LocalQuestionRecord& record, QWidget* parent);
    QWidget* sourceButtons(const LocalQuestionRecord& record, const std::vector<std::string>& aliases, bool horizontal,
                           QWidget* parent);

    std::shared_ptr<LocalQuestionViewModel> model_;
    OpenSource onOpenSource_;
    QPushButton* clear_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QPushButton* ask_ = nullptr;
    QWidget* askProgress_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* listHolder_ = nullptr;
    std::optional<ListKey> listKey_;
    std::set<Platform::UUID> openGroups_;
    bool refreshPending_ = false;
    bool syncingField_ = false;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp::UI
