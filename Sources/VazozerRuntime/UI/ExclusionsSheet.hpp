#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

#include "Platform/UserDefaults.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace VazozerRuntime {
class VazozerSession;
}

namespace VazozerRuntime::UI {

// The sheet that edits the session's excluded applications and domains, one per line.
//
// Main thread only. Shown, it loads both lists from the session's policy; Apply checks every line
// and either shows the first invalid line's message (sending nothing) or hands both lists to the
// session's updateExclusions in a task on `queue` and closes at once. Cancel and Escape close it
// without sending. Its texts follow the interface language stored in `defaults` (English without a
// store) and are redrawn when that setting changes.
class ExclusionsSheet : public QDialog {
    Q_OBJECT

public:
    ExclusionsSheet(std::shared_ptr<VazozerSession> session, Platform::MainQueue& queue,
                    std::shared_ptr<Platform::UserDefaults> defaults, QWidget* parent = nullptr);
    ~ExclusionsSheet() override;

    QPlainTextEdit* applicationEditor() const { return appEditor_; }
    QPlainTextEdit* domainEditor() const { return domainEditor_; }
    // The message of the last failed apply, if any.
    std::optional<std::string> validationError() const { return validationError_; }

    void apply();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void retranslate();
    std::string language() const;

    std::shared_ptr<VazozerSession> session_;
    Platform::MainQueue& queue_;
    std::shared_ptr<Platform::UserDefaults> defaults_;
    Platform::UserDefaults::Observation languageObservation_;
    std::optional<std::string> validationError_;
    bool loaded_ = false;

    QLabel* title_;
    QLabel* introduction_;
    QLabel* applicationsTitle_;
    QLabel* applicationsHelp_;
    QPlainTextEdit* appEditor_;
    QLabel* domainsTitle_;
    QLabel* domainsHelp_;
    QPlainTextEdit* domainEditor_;
    QLabel* privateModeNote_;
    QWidget* errorRow_;
    QLabel* errorLabel_;
    QLabel* alwaysExcluded_;
    QPushButton* cancelButton_;
    QPushButton* applyButton_;
};

} // namespace VazozerRuntime::UI
