#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QPushButton;

namespace TarvoVuvoApp::UI {

// A flat, leading-aligned button in the link colour and the caption font: a source to open.
QPushButton* sourceLinkButton(const QString& title, QWidget* parent);

// Buttons in a row while the row fits its width, else stacked in a leading-aligned column.
class FittingButtonRow : public QWidget {
    Q_OBJECT

public:
    FittingButtonRow(std::vector<QWidget*> buttons, int rowSpacing, int columnSpacing, QWidget* parent = nullptr);

    bool isHorizontal() const { return horizontal_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool fits(int width) const;
    void place();

    std::vector<QWidget*> buttons_;
    int rowSpacing_;
    int columnSpacing_;
    bool horizontal_ = true;
};

// A plain-text field that grows with its text between a least and a largest number of lines, and
// hands Return (without Shift) to `onReturn` instead of breaking the line.
class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    GrowingTextField(int minimumLines, int maximumLines, std::function<void()> onReturn, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int lines() const;

    int minimumLines_;
    int maximumLines_;
    std::function<void()> onReturn_;
};

} // namespace TarvoVuvoApp::UI
