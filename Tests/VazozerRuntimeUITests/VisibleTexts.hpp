#pragma once

// What a view shows, read back from its widgets.

#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "VazozerRuntime/UI/InspectorWidgets.hpp"

namespace UITestSupport {

// The texts of the visible labels and wrapping texts under `root`, in creation order.
inline std::vector<std::string> visibleTexts(const QWidget* root) {
    std::vector<std::string> texts;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root->window())) continue;
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
        if (const auto* wrapping = qobject_cast<const VazozerRuntime::UI::WrappingText*>(widget)) text = wrapping->text();
        if (!text.isEmpty()) texts.push_back(text.toStdString());
    }
    return texts;
}

inline bool showsText(const QWidget* root, const std::string& text) {
    for (const auto& shown : visibleTexts(root)) {
        if (shown == text) return true;
    }
    return false;
}

} // namespace UITestSupport
