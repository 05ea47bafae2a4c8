#pragma once

// The JSON layer: one writer for every format, strict readers with coding paths, and the codings
// of the base types. Include from source files only (it pulls in nlohmann/json.hpp).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace Platform::JSON {

// ---- Writing ----------------------------------------------------------------------------------

enum class KeyOrder { insertion, sorted };   // sorted: ascending UTF-8 byte order, at every level
enum class Slashes { escaped, raw };         // escaped writes "/" as "\/" (the platform default)
enum class Layout { compact, pretty };       // pretty: two-space indent, "key" : value

struct WriteOptions {
    KeyOrder keys = KeyOrder::insertion;
    Slashes slashes = Slashes::escaped;
    Layout layout = Layout::compact;
};

class EncodingError : public Error {
public:
    enum class Case { nonFiniteNumber, invalidUTF8 };
    EncodingError(Case kind, std::string path);
    Case kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    std::string typeName() const override;

private:
    Case kind_;
    std::string path_;
};

// Writes `value`. Strings: `"` and `\` escaped, \b \t \n \f \r as two-character escapes, other
// controls below U+0020 as lower-case \u00xx, everything else raw UTF-8 ("/" per options).
// Numbers: integers as integers; doubles in shortest round-trip form, a whole double without a
// fraction part. Throws EncodingError for a non-finite number or invalid UTF-8 (keys included).
std::string write(const Value& value, const WriteOptions& options = {});

// ---- Reading ----------------------------------------------------------------------------------

class DecodingError : public Error {
public:
    enum class Case {
        dataCorrupted, // not JSON, or a value that its type refuses (unknown enum text, bad UUID, out of range)
        keyNotFound,
        valueNotFound, // null where a value is required
        typeMismatch,
        unknownKey,    // strict readers only
    };
    DecodingError(Case kind, std::string path, std::string detail);
    Case kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& detail() const noexcept { return detail_; }
    std::string typeName() const override;

private:
    Case kind_;
    std::string path_;
    std::string detail_;
};

// Documents nested deeper than this (arrays and objects) are refused by parse and
// firstDuplicateKey: deep values would exhaust the stack in code that walks them recursively.
inline constexpr std::size_t maximumNestingDepth = 512;

// Parses one JSON document (UTF-8, validated). Throws DecodingError(dataCorrupted).
Value parse(std::string_view bytes);

// The first object key that occurs twice in one object of `bytes` (keys compared after escapes
// are resolved), or absent. Throws DecodingError(dataCorrupted) when `bytes` is not JSON.
std::optional<std::string> firstDuplicateKey(std::string_view bytes);

// A value being decoded, with its coding path ("snapshot.blocks[2].kind") for error messages.
class Node {
public:
    Node(const Value& value, const Decoder& decoder, std::string path = {});

    const Value& value() const noexcept { return *value_; }
    const Decoder& decoder() const noexcept { return *decoder_; }
    const std::string& path() const noexcept { return path_; }

    bool isNull() const;
    // Present with a non-null value.
    bool has(std::string_view key) const;

    // The member `key` of this object. Throws typeMismatch when this is not an object,
    // keyNotFound when the key is missing.
    Node member(std::string_view key) const;
    // The elements of this array; throws typeMismatch when this is not an array.
    std::vector<Node> elements() const;
    // The members of this object in document order; throws typeMismatch when this is not an object.
    std::vector<std::pair<std::string, Node>> members() const;

    // This node as T; throws valueNotFound for null.
    template <class T>
    T as() const {
        if (isNull()) fail(DecodingError::Case::valueNotFound, "expected a value, found null");
        return Coding<T>::decode(*this);
    }

    // Required member: missing → keyNotFound, null → valueNotFound.
    template <class T>
    T required(std::string_view key) const { return member(key).template as<T>(); }

    // Optional member: missing and null both give absent.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        if (!has(key)) {
            requireObject();
            return std::nullopt;
        }
        return member(key).template as<T>();
    }

    // Strict optional member: missing gives absent, null is refused (valueNotFound).
    template <class T>
    std::optional<T> optionalNonNull(std::string_view key) const {
        requireObject();
        if (!contains(key)) return std::nullopt;
        return member(key).template as<T>();
    }

    // Strict objects: any key outside `allowed` → unknownKey.
    void requireOnlyKeys(std::initializer_list<std::string_view> allowed) const;
    void requireObject() const;
    bool contains(std::string_view key) const; // present, null or not

    [[noreturn]] void fail(DecodingError::Case kind, std::string detail) const;

private:
    const Value* value_;
    const Decoder* decoder_;
    std::string path_;
};

// ---- Building objects -------------------------------------------------------------------------

template <class T>
Value encode(const T& value, const Encoder& encoder = {}) {
    return Coding<T>::encode(value, encoder);
}

template <class T>
T decode(const Value& value, const Decoder& decoder = {}) {
    return Node(value, decoder).template as<T>();
}

// Parses then decodes.
template <class T>
T decodeBytes(std::string_view bytes, const Decoder& decoder = {}) {
    const Value value = parse(bytes);
    return decode<T>(value, decoder);
}

template <class T>
std::string encodeBytes(const T& value, const Encoder& encoder, const WriteOptions& options) {
    return write(encode(value, encoder), options);
}

// Builds an object member by member in the order the calls are made.
class ObjectBuilder {
public:
    explicit ObjectBuilder(const Encoder& encoder);

    template <class T>
    ObjectBuilder& set(std::string_view key, const T& value) {
        setValue(key, Coding<T>::encode(value, *encoder_));
        return *this;
    }
    // Written only when present.
    template <class T>
    ObjectBuilder& setIfPresent(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, *value);
        return *this;
    }
    // Written as null when absent.
    template <class T>
    ObjectBuilder& setOrNull(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, *value);
        else setValue(key, Value(nullptr));
        return *this;
    }
    ObjectBuilder& setValue(std::string_view key, Value value);

    Value take();

private:
    const Encoder* encoder_;
    Value object_;
};

// ---- Codings of the base types ----------------------------------------------------------------

template <> struct Coding<bool> {
    static Value encode(bool value, const Encoder&);
    static bool decode(const Node& node);
};
template <> struct Coding<std::int32_t> {
    static Value encode(std::int32_t value, const Encoder&);
    static std::int32_t decode(const Node& node); // whole number in range, else dataCorrupted
};
template <> struct Coding<std::int64_t> {
    static Value encode(std::int64_t value, const Encoder&);
    static std::int64_t decode(const Node& node);
};
template <> struct Coding<std::uint64_t> {
    static Value encode(std::uint64_t value, const Encoder&);
    static std::uint64_t decode(const Node& node);
};
template <> struct Coding<double> {
    static Value encode(double value, const Encoder&);
    static double decode(const Node& node); // integer or floating number
};
template <> struct Coding<std::string> {
    static Value encode(const std::string& value, const Encoder&);
    static std::string decode(const Node& node);
};
template <> struct Coding<UUID> {
    static Value encode(const UUID& value, const Encoder&); // upper case
    static UUID decode(const Node& node);                   // either case
};
template <> struct Coding<Date> {
    static Value encode(const Date& value, const Encoder& encoder); // by encoder.dates
    static Date decode(const Node& node);                           // by decoder.dates
};
template <> struct Coding<Value> {
    static Value encode(const Value& value, const Encoder&);
    static Value decode(const Node& node);
};

template <class T>
struct Coding<std::vector<T>> {
    static Value encode(const std::vector<T>& values, const Encoder& encoder) {
        Value array = Value::array();
        for (const auto& element : values) array.push_back(Coding<T>::encode(element, encoder));
        return array;
    }
    static std::vector<T> decode(const Node& node) {
        std::vector<T> result;
        for (const auto& element : node.elements()) result.push_back(element.template as<T>());
        return result;
    }
};

template <class T>
struct Coding<std::map<std::string, T>> {
    static Value encode(const std::map<std::string, T>& values, const Encoder& encoder) {
        Value object = Value::object();
        for (const auto& [key, element] : values) object[key] = Coding<T>::encode(element, encoder);
        return object;
    }
    static std::map<std::string, T> decode(const Node& node) {
        std::map<std::string, T> result;
        for (const auto& [key, element] : node.members()) result.emplace(key, element.template as<T>());
        return result;
    }
};

// Coding of a closed enumeration through its raw strings. An unknown text is dataCorrupted.
//   template <> struct Coding<Kind> : StringEnumCoding<Kind, toString, parseKind> {};
template <class E, auto ToString, auto Parse>
struct StringEnumCoding {
    static Value encode(E value, const Encoder&) { return Value(std::string(ToString(value))); }
    static E decode(const Node& node) {
        const auto text = Coding<std::string>::decode(node);
        if (auto parsed = Parse(text)) return *parsed;
        node.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
    }
};

} // namespace Platform::JSON
