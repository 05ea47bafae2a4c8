#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode text helpers. Texts are UTF-8; invalid sequences in an input are read as U+FFFD.
namespace Platform::Text {

bool isValidUTF8(std::string_view text);
// Length of the well-formed UTF-8 sequence at `position` (Unicode Table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one. `position` < size.
std::size_t utf8SequenceLength(std::string_view text, std::size_t position);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Equal after canonical normalization (precomposed "é" equals "e" + U+0301).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

std::size_t graphemeCount(std::string_view text);
// The first `count` extended grapheme clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// The longest prefix of whole extended grapheme clusters whose UTF-8 size is at most
// `maximumBytes`; empty when the first cluster alone is larger. `text` must be valid UTF-8.
std::string graphemePrefixWithinBytes(std::string_view text, std::size_t maximumBytes);
std::size_t unicodeScalarCount(std::string_view text);
std::size_t utf16Length(std::string_view text);

std::u16string toUTF16(std::string_view text);
std::string fromUTF16(std::u16string_view text);

// Trims Unicode white space and newlines at both ends.
std::string trimmed(std::string_view text);
// Empty after trimming Unicode white space and newlines.
bool isBlank(std::string_view text);

// Full Unicode lower-case mapping, without locale tailoring.
std::string lowercased(std::string_view text);

// Case and diacritic folding with French rules: decomposed, combining marks removed, lower-cased
// under the French locale, recomposed ("Été" → "ete").
std::string foldedFrench(std::string_view text);

// Whether any scalar is a separator (Z*), a control (Cc) or a format character (Cf); true for
// text that is not valid UTF-8.
bool containsSeparatorControlOrFormat(std::string_view text);

// Whether every scalar is a letter (L*), a mark (M*) or a number (N*); false for an empty text.
bool isLettersMarksOrNumbers(std::string_view text);

// An optional sign then at least one decimal digit, within the signed 64-bit range; nothing else.
bool isDecimalInteger(std::string_view text);

} // namespace Platform::Text
