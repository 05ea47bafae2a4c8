#include "TarvoVuvoApp/ActivityPage/ObservationDetailTexts.hpp"

#include "Platform/Text.hpp"

namespace TarvoVuvoApp::ObservationDetailTexts {

using Section = LocalActivityReadingLayout::Section;

SectionText sectionText(const Section& section) {
    SectionText made;
    std::string firstParagraphs;
    for (std::size_t i = 0; i < section.paragraphs.size(); ++i) {
        if (i > 0) made.text += '\n';
        made.text += section.paragraphs[i].text;
        if (i == previewParagraphs - 1) firstParagraphs = made.text;
    }
    if (section.paragraphs.size() < previewParagraphs) firstParagraphs = made.text;
    made.preview = Platform::Text::graphemePrefix(firstParagraphs, previewCharacters);
    made.isLong = section.paragraphs.size() > previewParagraphs || Platform::Text::graphemeCount(made.text) > previewCharacters;
    return made;
}

std::string activeTerminal(const std::string& number) { return "Active terminal: " + number; }
std::string savedElements(std::size_t count) { return std::to_string(count) + " saved elements"; }
std::string textFields(std::size_t count) { return "Text fields (" + std::to_string(count) + ")"; }
std::string segments(std::size_t count) { return std::to_string(count) + " segments"; }
std::string readAllSegments(std::size_t count) { return "Read all " + std::to_string(count) + " segments"; }
std::string applicationDetails(std::size_t count) { return "Application details (" + std::to_string(count) + " elements)"; }
std::string observedTimes(long long count) {
    return "Observed " + std::to_string(count) + " times; each visit keeps its date.";
}

std::string supplementaryLabel(const Section& section) {
    return section.title.value_or("Other texts") + " (" + std::to_string(section.paragraphs.size()) + ")";
}

std::string sectionTitle(const Section& section) { return section.title.value_or("Text from this window"); }

Shown fieldLabel(const LocalActivityReadingLayout::Field& field) {
    if (field.label) return {*field.label, false};
    return {field.isFocused ? "Active field" : "Text field", false};
}

Shown fieldValue(const LocalActivityReadingLayout::Field& field) {
    if (!Platform::Text::isBlank(field.text)) return {field.text, false};
    return {field.isFocused ? "Empty active field" : "Empty field", true};
}

Shown blockItem(const UnderstandingEngine::LocalVazozerBlock& block) {
    if (!Platform::Text::isBlank(block.text)) return {block.text, false};
    return {block.kind == VazozerCore::TextKind::editing ? "Empty field" : "Empty element", true};
}

} // namespace TarvoVuvoApp::ObservationDetailTexts
