#include "UnderstandingEngine/OpenAIKeyLoader.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text.hpp"

namespace UnderstandingEngine::OpenAIKeyLoader {

namespace {

using Scalars = std::u32string;

Scalars decode(std::string_view text) {
    Scalars scalars;
    std::int32_t position = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (position < length) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), position, length, scalar);
        scalars.push_back(scalar < 0 ? 0xFFFD : static_cast<char32_t>(scalar));
    }
    return scalars;
}

std::string encode(const Scalars& scalars) {
    std::string text;
    for (char32_t scalar : scalars) {
        std::uint8_t buffer[4];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, 4, static_cast<UChar32>(scalar), error);
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return text;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Zs and tab.
bool isWhitespace(char32_t c) { return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

bool isControl(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

template <class Predicate>
Scalars trim(const Scalars& text, Predicate belongs) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && belongs(text[start])) ++start;
    while (end > start && belongs(text[end - 1])) --end;
    return text.substr(start, end - start);
}

std::optional<Scalars> usable(const Scalars& text) {
    Scalars value = trim(text, isWhitespaceOrNewline);
    if (value.empty()) return std::nullopt;
    for (char32_t c : value) {
        if (isWhitespaceOrNewline(c) || isControl(c)) return std::nullopt;
    }
    return value;
}

bool startsWith(const Scalars& text, std::u32string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

[[noreturn]] void fail(KeyError::Case kind) { throw KeyError(kind); }

// The value assigned by one line to `variable`, absent when the line assigns something else.
std::optional<Scalars> assignment(Scalars line, const Scalars& variable) {
    line = trim(line, isWhitespace);
    if (startsWith(line, U"export ")) line = trim(line.substr(7), isWhitespace);
    const auto equals = line.find(U'=');
    if (equals == Scalars::npos) return std::nullopt;
    if (trim(line.substr(0, equals), isWhitespace) != variable) return std::nullopt;
    const Scalars raw = trim(line.substr(equals + 1), isWhitespace);

    Scalars value;
    if (!raw.empty() && (raw.front() == U'"' || raw.front() == U'\'')) {
        const auto closing = raw.find(raw.front(), 1);
        if (closing == Scalars::npos) fail(KeyError::Case::invalidFile);
        const Scalars rest = trim(raw.substr(closing + 1), isWhitespace);
        if (!rest.empty() && rest.front() != U'#') fail(KeyError::Case::invalidFile);
        value = raw.substr(1, closing - 1);
    } else {
        value = raw.substr(0, raw.find(U" #"));
    }
    auto key = usable(value);
    if (!key || key->find_first_of(U"$`\\") != Scalars::npos) fail(KeyError::Case::invalidFile);
    return key;
}

} // namespace

KeyError::KeyError(Case kind)
    : Platform::Error(kind == Case::missing ? "No usable OPENAI_API_KEY value in this environment."
                                            : "The environment file cannot be read or its format is not supported."),
      kind_(kind) {}

std::string KeyError::typeName() const { return "OpenAIKeyLoader.KeyError"; }

std::string trimmedWhitespaceAndNewlines(std::string_view text) { return encode(trim(decode(text), isWhitespaceOrNewline)); }

std::optional<std::string> usableValue(std::string_view text) {
    if (!Platform::Text::isValidUTF8(text)) return std::nullopt;
    if (auto value = usable(decode(text))) return encode(*value);
    return std::nullopt;
}

std::optional<std::string> environment(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (!value) return std::nullopt;
    return usableValue(value);
}

std::optional<std::string> launchArgument(const std::vector<std::string>& arguments, std::string_view variable) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index] != "--key-file") continue;
        if (index + 1 == arguments.size()) return std::nullopt;
        try {
            return read(std::filesystem::absolute(arguments[index + 1]), variable);
        } catch (const KeyError&) {
            return std::nullopt;
        } catch (const std::filesystem::filesystem_error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string read(const std::filesystem::path& file, std::string_view variable) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > maximumFileBytes) fail(KeyError::Case::invalidFile);

    std::ifstream stream(file, std::ios::binary);
    if (!stream) fail(KeyError::Case::invalidFile);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[16384];
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(stream.gcount()));
        // The file may have grown since its size was read.
        if (bytes.size() > maximumFileBytes) fail(KeyError::Case::invalidFile);
    }
    if (stream.bad() || !Platform::Text::isValidUTF8(bytes)) fail(KeyError::Case::invalidFile);

    const Scalars text = decode(bytes);
    const Scalars name = decode(variable);
    std::optional<Scalars> kept;
    std::size_t keptCount = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isNewline(text[end])) ++end;
        if (auto value = assignment(text.substr(start, end - start), name)) {
            kept = std::move(value);
            ++keptCount;
        }
        start = end + 1;
    }
    if (keptCount != 1) fail(KeyError::Case::missing);
    return encode(*kept);
}

} // namespace UnderstandingEngine::OpenAIKeyLoader
