#pragma once

#include <QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;

namespace TarvoVuvoApp::UI {

// A disclosure group: a titled arrow button and the content under it, built the first time it is
// opened (so that closed groups of thousands of elements cost nothing).
class ActivityDisclosure : public QWidget {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(QWidget* parent)>;

    ActivityDisclosure(const QString& title, const QFont& font, const QColor& tint, Factory content, bool expanded,
                       QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    // Another content: built again now if it is on show, else the next time the group opens.
    void setContent(Factory content);
    QToolButton* button() const { return button_; }
    // Null until first opened.
    QWidget* content() const { return content_; }

private:
    QToolButton* button_;
    QVBoxLayout* layout_;
    Factory factory_;
    QWidget* content_ = nullptr;
};

} // namespace TarvoVuvoApp::UI
