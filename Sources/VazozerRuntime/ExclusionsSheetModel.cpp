#include "VazozerRuntime/ExclusionsSheetModel.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace VazozerRuntime::ExclusionsSheetModel {

namespace {

bool isNewline(UChar32 scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isAlphanumeric(UChar32 scalar) {
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

std::string editorText(const std::set<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) text.push_back('\n');
        text.append(entry);
    }
    return text;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> kept;
    const auto keep = [&](std::string_view piece) {
        std::string trimmed = Platform::Text::trimmed(piece);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    };
    const auto length = static_cast<int32_t>(text.size());
    int32_t pieceStart = 0;
    int32_t position = 0;
    while (position < length) {
        const int32_t scalarStart = position;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), position, length, scalar);
        if (!isNewline(scalar)) continue;
        keep(text.substr(static_cast<std::size_t>(pieceStart), static_cast<std::size_t>(scalarStart - pieceStart)));
        pieceStart = position;
    }
    keep(text.substr(static_cast<std::size_t>(pieceStart)));
    return kept;
}

// Desktop-file ids, the application identifiers of Linux, need not contain a dot and may contain
// underscores ("keepassxc", "org.kde.kscreenlocker_greet").
bool isValidApplicationIdentifier(std::string_view line) {
    if (line.empty()) return false;
    if (line.starts_with('.') || line.ends_with('.')) return false;
    if (line.find("..") != std::string_view::npos) return false;
    const auto length = static_cast<int32_t>(line.size());
    for (int32_t position = 0; position < length;) {
        UChar32 scalar = 0;
        U8_NEXT(line.data(), position, length, scalar);
        if (scalar < 0) return false; // ill-formed UTF-8
        if (scalar == '.' || scalar == '-' || scalar == '_' || isAlphanumeric(scalar)) continue;
        return false;
    }
    return true;
}

Platform::TarvoLocalizedMessage applicationMessage(std::size_t lineNumber) {
    Platform::TarvoLocalizedMessage message("Application, line ");
    message.value(std::to_string(lineNumber)).literal(": use an identifier like com.apple.Safari.");
    return message;
}

Platform::TarvoLocalizedMessage domainMessage(std::size_t lineNumber) {
    Platform::TarvoLocalizedMessage message("Domain, line ");
    message.value(std::to_string(lineNumber)).literal(": enter a valid domain or URL, without wildcard.");
    return message;
}

std::variant<ExclusionLists, Platform::TarvoLocalizedMessage> validate(std::string_view applicationText,
                                                                         std::string_view domainText) {
    ExclusionLists lists;
    const auto applicationLines = lines(applicationText);
    for (std::size_t index = 0; index < applicationLines.size(); ++index) {
        if (!isValidApplicationIdentifier(applicationLines[index])) return applicationMessage(index + 1);
        lists.bundleIDs.insert(applicationLines[index]);
    }
    const auto domainLines = lines(domainText);
    for (std::size_t index = 0; index < domainLines.size(); ++index) {
        auto normalized = VazozerCore::VazozerPolicy::normalizeDomain(domainLines[index]);
        if (!normalized || normalized->empty()) return domainMessage(index + 1);
        lists.domains.insert(*std::move(normalized));
    }
    return lists;
}

} // namespace VazozerRuntime::ExclusionsSheetModel
