// The window the accessibility integration tests read: a label, a multi-line text and a password
// field holding a secret, all passed on the command line so the test owns them.
//
// Qt's own password field keeps its text off the accessibility bus, so it cannot show whether a
// reader would refuse a secret it is handed. Two exposed fields can: one is announced as a password
// input yet publishes the secret as its name, value and text, like a careless toolkit; its twin,
// announced as a plain input, publishes a control text the same way, showing the route works.
//
// Usage: AXTestWindow <label text> <multi-line text> <secret> <control text>
//
// Commands on standard input, one per line, let the test change the window while it watches:
//   append <text>   appends a paragraph to the multi-line text
//   title <text>    sets the window title (and its accessible name)

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// A field whose accessible text is whatever it is given, in clear.
class ExposedField final : public QWidget {
public:
    ExposedField(QString text, bool password) : text_(std::move(text)), password_(password) { setMinimumHeight(24); }
    const QString& text() const { return text_; }
    bool isPassword() const { return password_; }

private:
    QString text_;
    bool password_;
};

class ExposedFieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ExposedFieldAccessible(ExposedField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name || kind == QAccessible::Value) return field()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.editable = true;
        state.passwordEdit = field()->isPassword();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const auto& text = field()->text();
        if (end < 0 || end > text.size()) end = static_cast<int>(text.size());
        return text.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    ExposedField* field() const { return static_cast<ExposedField*>(widget()); }
};

QAccessibleInterface* exposedFieldFactory(const QString&, QObject* object) {
    if (auto* field = dynamic_cast<ExposedField*>(object)) return new ExposedFieldAccessible(field);
    return nullptr;
}

// Reads what is available on standard input and runs each complete line.
void readCommands(std::string& pending, QWidget& window, QPlainTextEdit& notes) {
    char buffer[4096];
    const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const auto line = QString::fromUtf8(pending.data(), static_cast<qsizetype>(end));
        pending.erase(0, end + 1);
        if (line.startsWith(QStringLiteral("append "))) notes.appendPlainText(line.mid(7));
        if (line.startsWith(QStringLiteral("title "))) {
            // Qt announces a changed accessible name, not a changed window title.
            window.setWindowTitle(line.mid(6));
            window.setAccessibleName(line.mid(6));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QAccessible::installFactory(exposedFieldFactory);
    const auto arguments = QApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: AXTestWindow <label> <text> <secret> <control text>\n");
        return 2;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarvo AX Test Window"));
    auto* layout = new QVBoxLayout(&window);

    auto* label = new QLabel(arguments.at(1));
    layout->addWidget(label);

    auto* notes = new QPlainTextEdit;
    notes->setPlainText(arguments.at(2));
    notes->setAccessibleName(QStringLiteral("Notes"));
    layout->addWidget(notes);

    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setText(arguments.at(3));
    password->setAccessibleName(QStringLiteral("Password"));
    layout->addWidget(password);

    layout->addWidget(new ExposedField(arguments.at(3), true));
    layout->addWidget(new ExposedField(arguments.at(4), false));

    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] { readCommands(pending, window, *notes); });

    window.resize(480, 320);
    window.move(20, 20);
    window.show();
    // Without a window manager nobody hands out the input focus: take it.
    QTimer::singleShot(0, &window, [&] {
        window.activateWindow();
        window.raise();
        notes->setFocus();
    });
    return QApplication::exec();
}
