// The window the end-to-end test works in: a title and a paragraph of known text. Without a window
// manager nobody hands out the input focus, and the application under test opens windows of its
// own, so this window takes the focus back for as long as it runs.
//
// Usage: EndToEndWindow <title> <text>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const auto arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: EndToEndWindow <title> <text>\n");
        return 2;
    }

    QWidget window;
    window.setWindowTitle(arguments.at(1));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(arguments.at(1)));
    auto* notes = new QPlainTextEdit;
    notes->setPlainText(arguments.at(2));
    layout->addWidget(notes);
    window.resize(520, 300);
    window.move(700, 60);
    window.show();

    QTimer focus;
    QObject::connect(&focus, &QTimer::timeout, &window, [&] {
        if (!window.isActiveWindow()) {
            window.raise();
            window.activateWindow();
            notes->setFocus();
        }
    });
    focus.start(300);
    QTimer::singleShot(0, &window, [&] {
        window.activateWindow();
        notes->setFocus();
    });
    return QApplication::exec();
}
