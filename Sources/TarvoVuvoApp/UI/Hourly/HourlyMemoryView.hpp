#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryPanel.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp::UI {

class LocalCorrectionEditor;
class LocalCorrectionsView;

// The key of the model provider, typed or read from a key file, and the spending ceilings. The
// key goes to the source at each edit and is never shown back in clear; the ceilings are written
// to the user defaults as entered.
class HourlyCredentialsSheet : public QDialog {
public:
    using ChooseFile = std::function<std::optional<std::filesystem::path>(QWidget*)>;

    HourlyCredentialsSheet(std::shared_ptr<HourlyMemoryPanelSource> source,
                           std::shared_ptr<Platform::UserDefaults> defaults, ChooseFile chooseFile,
                           Platform::MainQueue& queue, QWidget* parent = nullptr);

    QLineEdit* keyField() const { return key_; }
    QLineEdit* dailyField() const { return daily_; }
    QLineEdit* monthlyField() const { return monthly_; }

    // The system's open panel for one file, hidden files shown; none when cancelled.
    static std::optional<std::filesystem::path> systemChooser(QWidget* parent);

private:
    QLineEdit* ceilingField(std::string_view key, double fallback, std::string_view placeholder);

    std::shared_ptr<HourlyMemoryPanelSource> source_;
    std::shared_ptr<Platform::UserDefaults> defaults_;
    QLineEdit* key_ = nullptr;
    QLineEdit* daily_ = nullptr;
    QLineEdit* monthly_ = nullptr;
    Platform::Subscription subscription_;
};

// The chronicles page: the controls, the spending ceilings and the coordinator's state, then the
// stored hours one page at a time with their statements, sources and notes.
class HourlyMemoryView : public QWidget {
public:
    using OpenSource = std::function<void(const UnderstandingEngine::HourlyMemoryCitation&)>;

    struct Inputs {
        std::shared_ptr<HourlyMemoryPanelSource> source;
        OpenSource openSource;
        std::shared_ptr<LocalCorrectionCoordinator> corrections; // null: no corrections offered
        std::shared_ptr<Platform::UserDefaults> defaults;        // the ceilings' store
        HourlyCredentialsSheet::ChooseFile chooseKeyFile;        // empty: the system's open panel
    };

    HourlyMemoryView(Inputs inputs, Platform::MainQueue& queue, QWidget* parent = nullptr,
                     QuitSheetRouter& router = QuitSheetRouter::shared());
    ~HourlyMemoryView() override;

    // The sheets on screen, for the tests.
    HourlyCredentialsSheet* credentialsSheet() const;
    LocalCorrectionsView* correctionsSheet() const;
    LocalCorrectionEditor* correctionEditor() const;

    void openCredentials();
    void openCorrections();
    void openEditor(LocalCorrectionDraft draft);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* controls(QWidget* parent);
    QWidget* hour(const UnderstandingEngine::HourlyMemoryRecord& record, QWidget* parent);
    QWidget* claim(const UnderstandingEngine::HourlyMemoryClaim& claim, QWidget* parent);
    QWidget* note(const UnderstandingEngine::LocalMemoryCorrection& correction, QWidget* parent);
    void run(std::function<Platform::Task<void>(HourlyMemoryPanelSource&)> operation);

    Inputs inputs_;
    Platform::MainQueue& queue_;
    QuitSheetRouter& router_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* controls_ = nullptr;
    QWidget* body_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool rebuildScheduled_ = false;
    std::optional<std::uint64_t> correctionsRevision_;
    QPointer<HourlyCredentialsSheet> credentials_;
    QPointer<LocalCorrectionsView> correctionsList_;
    QPointer<LocalCorrectionEditor> editor_;
    Platform::TaskHandle appearTask_;
    Platform::Subscription subscription_;
    Platform::Subscription correctionsSubscription_;
    std::vector<Platform::UserDefaults::Observation> ceilingObservations_;
};

} // namespace TarvoVuvoApp::UI
