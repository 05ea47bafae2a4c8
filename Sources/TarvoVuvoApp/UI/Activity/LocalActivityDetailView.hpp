#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityReadingLayout.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

class QAbstractButton;

namespace TarvoVuvoApp::UI {

class ActivityDisclosure;

// One saved observation as source material: its header with "View source", the warnings, the
// reading sections, the text fields and every saved element. Everything comes from the value it
// is given; the layout is computed once, when the view is made. English texts.
//
// Main thread only. The caller makes a new view for another observation, so view states (open
// groups, expanded sections) start afresh.
class LocalActivityDetailView : public QWidget {
    Q_OBJECT

public:
    LocalActivityDetailView(UnderstandingEngine::LocalVazozerDetail detail, std::function<void()> onOpenSource,
                            ActivityDates::Context dates = {}, QWidget* parent = nullptr);

    const UnderstandingEngine::LocalVazozerDetail& detail() const { return detail_; }
    QAbstractButton* viewSourceButton() const { return viewSource_; }
    ActivityDisclosure* fieldsGroup() const { return fields_; }
    ActivityDisclosure* detailsGroup() const { return details_; }

private:
    QWidget* makeHeader();
    QWidget* makeColumn(QWidget* parent);
    QWidget* makeFields(QWidget* parent);
    QWidget* makeReading(QWidget* parent);
    QWidget* makeSection(const LocalActivityReadingLayout::Section& section, QWidget* parent);
    QWidget* makeSupplementary(const LocalActivityReadingLayout::Section& section, QWidget* parent);
    QWidget* makeDetails(QWidget* parent);

    UnderstandingEngine::LocalVazozerDetail detail_;
    std::function<void()> onOpenSource_;
    ActivityDates::Context dates_;
    std::optional<LocalActivityReadingLayout> layout_;
    LocalActivityReadingLayout::Header readingHeader_;
    QAbstractButton* viewSource_ = nullptr;
    ActivityDisclosure* fields_ = nullptr;
    ActivityDisclosure* details_ = nullptr;
};

} // namespace TarvoVuvoApp::UI
