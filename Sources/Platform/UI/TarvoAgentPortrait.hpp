#pragma once

#include <QWidget>

namespace Platform::UI {

// The assistant's portrait, `size` points wide and 1.1 × `size` tall. Accessible as "Tarvo".
class TarvoAgentPortrait : public QWidget {
    Q_OBJECT

public:
    explicit TarvoAgentPortrait(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Platform::UI
