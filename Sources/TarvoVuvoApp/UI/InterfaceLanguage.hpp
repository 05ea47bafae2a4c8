#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "Platform/UserDefaults.hpp"

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp::UI {

// The stored interface language and its changes, for the views: changed() is emitted on the main
// queue after each write of the language key, whichever thread wrote it. Main thread only.
class InterfaceLanguage : public QObject {
    Q_OBJECT

public:
    InterfaceLanguage(std::shared_ptr<Platform::UserDefaults> defaults, Platform::MainQueue& queue,
                      QObject* parent = nullptr);
    ~InterfaceLanguage() override;

    // "en" or "fr", read now.
    std::string current() const;

signals:
    void changed();

private:
    std::shared_ptr<Platform::UserDefaults> defaults_;
    Platform::UserDefaults::Observation observation_;
};

} // namespace TarvoVuvoApp::UI
