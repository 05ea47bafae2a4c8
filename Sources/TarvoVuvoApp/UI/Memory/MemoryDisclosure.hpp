#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace TarvoVuvoApp::UI {

// A disclosure group: a label that is always shown and a content shown while the group is open.
// Clicking anywhere on the label toggles it. Starts closed.
class MemoryDisclosure : public QWidget {
    Q_OBJECT

public:
    explicit MemoryDisclosure(QWidget* parent = nullptr);

    QVBoxLayout* labelLayout() const { return labelLayout_; }
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    bool isOpen() const { return open_; }
    void setOpen(bool open);

signals:
    void toggled(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* arrow_ = nullptr;
    QWidget* label_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* labelLayout_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    bool open_ = false;
};

} // namespace TarvoVuvoApp::UI
