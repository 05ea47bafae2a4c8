#pragma once

// The application's Qt side drawn offscreen: one QApplication for the run, helpers to turn Qt's
// event loop (bounded, so that a fault fails instead of hanging) and to find what is on screen.

#include <QCoreApplication>
#include <QWidget>

#include <chrono>

#include "VazozerRuntimeUITests/VisibleTexts.hpp"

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

using UITestSupport::showsText;
using UITestSupport::visibleTexts;

// Saves a grab of `widget` into the build folder.
bool savePNG(QWidget* widget, const char* name);

} // namespace AppUITests
