#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Platform {

class UserDefaults;

// Both interface-language versions of one visible text, side by side where the text is written.
struct Localized {
    std::string en;
    std::string fr;

    // The French text for exactly "fr", the English one for any other language.
    const std::string& in(std::string_view language) const;

    bool operator==(const Localized&) const = default;
};

// A message in its source form with its values: `key` holds the placeholder "%@" where each
// value goes, and `arguments` the values in the order of the placeholders.
struct TarvoLocalizedMessage {
    struct Argument {
        std::string placeholder;
        std::string value;

        bool operator==(const Argument&) const = default;
    };

    std::string key;
    std::vector<Argument> arguments;

    TarvoLocalizedMessage() = default;
    explicit TarvoLocalizedMessage(std::string_view literal) : key(literal) {}

    // Appends literal text to the key.
    TarvoLocalizedMessage& literal(std::string_view text);
    // Appends a placeholder to the key and the value to the arguments.
    TarvoLocalizedMessage& value(std::string_view text);

    bool operator==(const TarvoLocalizedMessage&) const = default;
};

// A localizable text value: like a message, but its values keep their type, so that numbers are
// written the way the language's locale writes them.
struct TarvoLocalizedText {
    using Value = std::variant<std::string, std::int64_t, double>;

    std::string key;
    std::vector<Value> values;

    TarvoLocalizedText() = default;
    // A plain key converts, so that texts without values read as keys.
    TarvoLocalizedText(std::string_view literal) : key(literal) {}
    TarvoLocalizedText(const char* literal) : key(literal) {}
    TarvoLocalizedText(const std::string& literal) : key(literal) {}

    TarvoLocalizedText& literal(std::string_view text);
    TarvoLocalizedText& value(Value value);
};

// The interface language ("en" or "fr") and the texts shown in it. Pure functions of their
// arguments, the defaults store and the built-in string tables; callable from any thread. The
// stored language is read at every call, so a change shows in the next text computed.
//
// The string tables are compiled in: keys are the texts' source forms (with "%@" placeholders),
// values the texts in the table's language. A key that a table lacks stands for itself.
namespace TarvoLocalization {

inline constexpr std::string_view interfaceLanguageKey = "tarvo.interfaceLanguage.v1";

// The stored language: exactly "en" or "fr", anything else (or nothing) reads as "en". A null
// store reads as "en".
std::string language(const UserDefaults* defaults);

// Translates a key. The given language is used as it is ("fr" picks the French table, any other
// text the English one); the overload with a store uses the stored language.
std::string message(std::string_view key, std::string_view language);
std::string message(std::string_view key, const UserDefaults* defaults);

// Translates the message's key, then puts each value in place of its placeholder. When the
// translation lacks a placeholder the source form is filled instead, and when that fails too the
// key is returned as it is.
std::string formatted(const TarvoLocalizedMessage& message, std::string_view language);
std::string formatted(const TarvoLocalizedMessage& message, const UserDefaults* defaults);

// Looks the value's key up in the language's table and fills in its values, numbers written by the
// locale whose identifier is the language. The French-to-English error texts are not consulted.
std::string text(const TarvoLocalizedText& value, std::string_view language);
std::string text(const TarvoLocalizedText& value, const UserDefaults* defaults);

} // namespace TarvoLocalization

} // namespace Platform
