#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

// The one error of the compact context encodings. All values are equal.
class CompactUnderstandingInputError : public Platform::Error {
public:
    enum class Case { invalidFormat };

    CompactUnderstandingInputError();
    Case kind() const noexcept { return Case::invalidFormat; }
    std::string typeName() const override;

    friend bool operator==(const CompactUnderstandingInputError&, const CompactUnderstandingInputError&) { return true; }
};

// Lossless factored forms of session-context JSON: every repeated value is written once into a
// table and pointed at by position. Pure functions; errors of the JSON reader and writer pass
// through unchanged, every structural fault is CompactUnderstandingInputError.
namespace CompactUnderstandingInput {

inline constexpr std::string_view format = "factored-v2";
inline constexpr std::string_view literalFormat = "factored-v1";

// The largest document that an expansion rebuilds, in estimated bytes of its JSON text. A small
// hostile input can name tables that multiply into far larger output; past this it is refused.
inline constexpr std::size_t maximumExpandedBytes = std::size_t(256) << 20;

// Session-context JSON in canonical form -> "factored-v1".
std::string compactV1(std::string_view bytes);
// Session-context JSON in canonical form -> "factored-v2".
std::string compact(std::string_view bytes);
// "factored-v1" or "factored-v2" -> the session-context JSON bytes.
std::string expand(std::string_view bytes, std::size_t maximumBytes = maximumExpandedBytes);

// ---- Shared by the compact encodings ----------------------------------------------------------

using Value = Platform::JSON::Value;

// Canonical bytes: sorted keys, "/" unescaped, no whitespace, any value at the top level.
std::string canonical(const Value& value);

[[noreturn]] void fail();

// Reads a JSON document whose top level is an object or a list; anything else is the reader's
// own error.
Value readDocument(std::string_view bytes);

// Strict readers; `value` may be absent (nullptr). Each throws invalidFormat on a mismatch.
const Value* member(const Value& object, std::string_view key);
const Value& object(const Value* value);
const Value& array(const Value* value);
// A list whose every element is an object.
const Value& records(const Value* value);
// A list whose every element is a list.
const Value& arrays(const Value* value);
const std::string& text(const Value* value);
std::int64_t integer(const Value* value);
std::vector<std::int64_t> integers(const Value* value);
std::int64_t index(const Value* value, std::size_t count);
// A layout row: [layout position, values...] -> the object mapping the layout's keys to the values.
Value row(const Value* value, const Value& layouts);

// Distinct values in first-seen order, found by their canonical bytes.
class ValueTable {
public:
    std::int64_t intern(const Value& value);
    std::size_t size() const noexcept;
    const std::vector<Value>& values() const noexcept { return values_; }
    Value take();

private:
    std::vector<Value> values_;
    std::unordered_map<std::string, std::int64_t> indexes_;
};

// A running estimate of the size of a rebuilt document; throws invalidFormat past its limit.
class ExpansionBudget {
public:
    explicit ExpansionBudget(std::size_t limit) : limit_(limit) {}
    void charge(std::size_t bytes);

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

// ---- Packing primitives -----------------------------------------------------------------------

// The most integers one packed list may yield when read.
inline constexpr std::int64_t maximumUnpackedIntegers = 1'000'000;

// "2 5:7 9*3": runs of three or more equal values as v*n, ascending runs as a:b.
std::string sequence(const std::vector<std::int64_t>& values);
// The packed list when every value is an integer, else the list unchanged.
Value packIntegers(const Value& list);
// "e " + packed numbers when every id is "e<n>" in plain decimal, else the list unchanged.
Value packEvidenceIDs(const Value& list);
std::vector<std::int64_t> unpackIntegers(const Value* value);
// Integers of a packed list, or a list as it is.
Value unpackIntegerValues(const Value* value);
std::vector<std::string> unpackEvidenceIDs(const Value* value);
// Pieces ending at each line feed (kept); a non-empty tail is the last line.
std::vector<std::string_view> textLines(std::string_view text);
// Longest common byte prefix, shortened to valid UTF-8.
std::string commonPrefix(const std::vector<std::string>& texts);

} // namespace CompactUnderstandingInput

} // namespace UnderstandingEngine
