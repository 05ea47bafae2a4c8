#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp::UI {

// The sheet in which the user writes a correction for the sources of a draft, or rewrites a saved
// one. Everything goes through the coordinator; an invalidation of the coordinator closes it and
// drops the typed text. While open it holds a quit (an editing sheet).
class LocalCorrectionEditor : public QDialog {
public:
    LocalCorrectionEditor(std::shared_ptr<LocalCorrectionCoordinator> coordinator, LocalCorrectionDraft draft,
                          Platform::MainQueue& queue, QWidget* parent = nullptr,
                          QuitSheetRouter& router = QuitSheetRouter::shared());
    ~LocalCorrectionEditor() override;

    const LocalCorrectionDraft& draft() const { return draft_; }
    QPlainTextEdit* textBox() const { return text_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void update();
    void startSave();

    std::shared_ptr<LocalCorrectionCoordinator> coordinator_;
    LocalCorrectionDraft draft_;
    Platform::MainQueue& queue_;
    std::uint64_t revision_;
    QPlainTextEdit* text_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    Platform::Subscription subscription_;
};

// The user's saved corrections, one page at a time, with Edit, Delete and the cited sources.
class LocalCorrectionsView : public QDialog {
public:
    using OpenSource = std::function<void(const UnderstandingEngine::HourlyMemoryCitation&)>;

    LocalCorrectionsView(std::shared_ptr<LocalCorrectionCoordinator> coordinator, OpenSource openSource,
                         Platform::MainQueue& queue, QWidget* parent = nullptr);
    ~LocalCorrectionsView() override;

    // The editor opened over the list by a row's Edit, while it is open.
    LocalCorrectionEditor* editor() const { return editor_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* row(const UnderstandingEngine::LocalMemoryCorrection& correction, QWidget* parent);
    void edit(const UnderstandingEngine::LocalMemoryCorrection& correction);
    void run(std::function<Platform::Task<void>(LocalCorrectionCoordinator&)> operation);

    std::shared_ptr<LocalCorrectionCoordinator> coordinator_;
    OpenSource openSource_;
    Platform::MainQueue& queue_;
    std::uint64_t revision_;
    QVBoxLayout* content_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<LocalCorrectionEditor> editor_;
    bool rebuildScheduled_ = false;
    Platform::TaskHandle appearTask_;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp::UI
