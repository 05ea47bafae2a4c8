#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "Platform/ObservableObject.hpp"

class QLabel;

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// What every window shows in an instance without an observer host: that capture is unavailable
// here, why (the host's own text, never translated), and that nothing is read or written.
class OwnerUnavailableView : public QWidget {
    Q_OBJECT

public:
    OwnerUnavailableView(std::shared_ptr<VazozerRuntime::VazozerSession> session, const std::string& reason,
                         InterfaceLanguage& language, QWidget* parent = nullptr);
    ~OwnerUnavailableView() override;

    QString titleText() const;
    QString reasonText() const;
    QString noteText() const;

private:
    void refresh();

    std::shared_ptr<VazozerRuntime::VazozerSession> session_;
    InterfaceLanguage& language_;
    QLabel* title_ = nullptr;
    QLabel* reasonLabel_ = nullptr;
    QLabel* note_ = nullptr;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp::UI
