#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "TarvoVuvoApp/Entry/TarvoInlineStatusContent.hpp"

class QLabel;
class QPushButton;

namespace TarvoVuvoApp::UI {

// The shared card that shows a failed action's message, or that the hourly memory is not ready,
// in place instead of in an alert. The message is given in its source form; the card is drawn in
// `language`. Accessible as "tarvo.inline-status".
class TarvoInlineStatus : public QWidget {
    Q_OBJECT

public:
    TarvoInlineStatus(std::string message, std::function<void()> openSources, std::string language,
                      QWidget* parent = nullptr);
    ~TarvoInlineStatus() override;

    const TarvoInlineStatusContent& content() const { return content_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* bodyLabel() const { return body_; }
    // Null when the card has no "Sources" button.
    QPushButton* sourcesButton() const { return sources_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TarvoInlineStatusContent content_;
    std::function<void()> openSources_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* sources_ = nullptr;
};

} // namespace TarvoVuvoApp::UI
