#pragma once

// The application's Qt side drawn offscreen: one QApplication for the run, helpers to turn Qt's
// event loop (bounded, so that a fault fails instead of hanging) and to find what is on screen.

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

namespace AppUITests {

// Turns Qt's event loop until `done` holds or `limit` seconds have passed; returns `done()`.
template <typename Condition>
bool processEventsUntil(Condition done, double limit = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// The texts of the labels under `root` that are visible in its window.
inline std::vector<std::string> visibleTexts(const QWidget* root) {
    std::vector<std::string> texts;
    for (const auto* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    }
    return texts;
}

inline bool showsText(const QWidget* root, const std::string& text) {
    for (const auto& shown : visibleTexts(root)) {
        if (shown == text) return true;
    }
    return false;
}

// Saves a grab of `widget` into the build folder.
bool savePNG(QWidget* widget, const char* name);

} // namespace AppUITests
