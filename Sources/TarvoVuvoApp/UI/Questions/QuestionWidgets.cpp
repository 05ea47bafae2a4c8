#include "TarvoVuvoApp/UI/Questions/QuestionWidgets.hpp"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

QPushButton* sourceLinkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(VazozerRuntime::UI::textFont(VazozerRuntime::UI::TextStyle::caption));
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }"));
    return button;
}

FittingButtonRow::FittingButtonRow(std::vector<QWidget*> buttons, int rowSpacing, int columnSpacing, QWidget* parent)
    : QWidget(parent), buttons_(std::move(buttons)), rowSpacing_(rowSpacing), columnSpacing_(columnSpacing) {
    for (auto* button : buttons_) button->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool FittingButtonRow::fits(int width) const {
    int total = 0;
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        if (index > 0) total += rowSpacing_;
        total += buttons_[index]->sizeHint().width();
    }
    return total <= width;
}

int FittingButtonRow::heightForWidth(int width) const {
    int height = 0;
    if (fits(width)) {
        for (auto* button : buttons_) height = std::max(height, button->sizeHint().height());
        return height;
    }
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        if (index > 0) height += columnSpacing_;
        height += buttons_[index]->sizeHint().height();
    }
    return height;
}

QSize FittingButtonRow::sizeHint() const {
    int width = 0;
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        if (index > 0) width += rowSpacing_;
        width += buttons_[index]->sizeHint().width();
    }
    return {width, heightForWidth(width)};
}

QSize FittingButtonRow::minimumSizeHint() const {
    int width = 0;
    for (auto* button : buttons_) width = std::max(width, button->minimumSizeHint().width());
    return {width, 0};
}

void FittingButtonRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void FittingButtonRow::place() {
    const bool horizontal = fits(width());
    int x = 0;
    int y = 0;
    for (auto* button : buttons_) {
        const auto hint = button->sizeHint();
        if (horizontal) {
            button->setGeometry(x, 0, hint.width(), hint.height());
            x += hint.width() + rowSpacing_;
        } else {
            button->setGeometry(0, y, std::min(hint.width(), width()), hint.height());
            y += hint.height() + columnSpacing_;
        }
    }
    if (horizontal != horizontal_) {
        horizontal_ = horizontal;
        updateGeometry();
    }
}

GrowingTextField::GrowingTextField(int minimumLines, int maximumLines, std::function<void()> onReturn, QWidget* parent)
    : QPlainTextEdit(parent), minimumLines_(minimumLines), maximumLines_(maximumLines), onReturn_(std::move(onReturn)) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

int GrowingTextField::lines() const {
    int count = 0;
    for (auto block = document()->begin(); block.isValid(); block = block.next()) {
        count += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    return std::clamp(count, minimumLines_, maximumLines_);
}

QSize GrowingTextField::sizeHint() const {
    const int lineHeight = fontMetrics().lineSpacing();
    const auto margins = contentsMargins();
    const int height = lines() * lineHeight + static_cast<int>(2 * document()->documentMargin()) + 2 * frameWidth() +
                       margins.top() + margins.bottom() + 2;
    return {QPlainTextEdit::sizeHint().width(), height};
}

void GrowingTextField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        if (onReturn_) onReturn_();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace TarvoVuvoApp::UI
