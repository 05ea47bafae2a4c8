#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VazozerCore/TextBlock.hpp"
#include "VazozerRuntime/UI/InspectorWidgets.hpp"

namespace VazozerRuntime::UI {

// One text block: its number, kind, focus and visibility, its text (or the value's joined text)
// and, on demand, its Accessibility structure.
class TextBlockCard : public RoundedCard {
    Q_OBJECT

public:
    TextBlockCard(const VazozerCore::TextBlock& block, std::int64_t index,
                  const std::optional<std::string>& presentedText, QWidget* parent = nullptr);
};

} // namespace VazozerRuntime::UI
