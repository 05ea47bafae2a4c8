#include "Platform/JSON.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "Platform/Text.hpp"

namespace Platform::JSON {

namespace {

using Member = Value::object_t::value_type;

constexpr double twoToThe63 = 9223372036854775808.0;

// ---- Errors -----------------------------------------------------------------------------------

const char* caseName(EncodingError::Case kind) {
    switch (kind) {
    case EncodingError::Case::nonFiniteNumber: return "nonFiniteNumber";
    case EncodingError::Case::invalidUTF8: return "invalidUTF8";
    }
    return "unknown";
}

const char* caseDetail(EncodingError::Case kind) {
    switch (kind) {
    case EncodingError::Case::nonFiniteNumber: return "a number must be finite";
    case EncodingError::Case::invalidUTF8: return "a text is not valid UTF-8";
    }
    return "";
}

const char* caseName(DecodingError::Case kind) {
    switch (kind) {
    case DecodingError::Case::dataCorrupted: return "dataCorrupted";
    case DecodingError::Case::keyNotFound: return "keyNotFound";
    case DecodingError::Case::valueNotFound: return "valueNotFound";
    case DecodingError::Case::typeMismatch: return "typeMismatch";
    case DecodingError::Case::unknownKey: return "unknownKey";
    }
    return "unknown";
}

std::string errorMessage(const char* kind, const std::string& path, std::string_view detail) {
    std::string message = kind;
    if (!path.empty()) {
        message += " at ";
        message += path;
    }
    message += ": ";
    message += detail;
    return message;
}

// ---- Numbers ----------------------------------------------------------------------------------

// Appends a finite double: a whole value below 2^63 in magnitude as an integer, anything else in
// the shortest form that reads back to the same double.
void appendFiniteDouble(std::string& out, double number) {
    char buffer[32];
    std::to_chars_result result;
    if (number == std::trunc(number) && std::fabs(number) < twoToThe63) {
        if (number == 0 && std::signbit(number)) {
            out += "-0";
            return;
        }
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, number);
    }
    out.append(buffer, result.ptr);
}

template <class Integer>
void appendInteger(std::string& out, Integer number) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

// ---- Coding paths -----------------------------------------------------------------------------

// "a.b" for a member, "a[2]" for an element.
void appendMemberPath(std::string& path, std::string_view key) {
    if (!path.empty()) path += '.';
    path += key;
}

void appendElementPath(std::string& path, std::size_t index) {
    path += '[';
    appendInteger(path, index);
    path += ']';
}

// ---- Strings ----------------------------------------------------------------------------------

// For each ASCII byte: 0 written as is, 'u' as \u00xx, any other letter as a backslash and it.
constexpr std::array<char, 128> asciiEscapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// Appends `text` as a JSON string; false when it is not valid UTF-8.
bool appendString(std::string& out, std::string_view text, bool escapeSlashes) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Text::utf8SequenceLength(text, i);
            if (length == 0) return false;
            i += length;
            continue;
        }
        const char escape = c == '/' ? (escapeSlashes ? '/' : 0) : asciiEscapes[c];
        if (escape == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        if (escape == 'u') {
            const char sequence[] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
            out.append(sequence, sizeof sequence);
        } else {
            out += '\\';
            out += escape;
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
    return true;
}

// ---- Writer -----------------------------------------------------------------------------------

// Writes without recursion, so the depth of a value never threatens the stack.
class Writer {
public:
    Writer(std::string& out, const WriteOptions& options)
        : out_(out),
          sortKeys_(options.keys == KeyOrder::sorted),
          escapeSlashes_(options.slashes == Slashes::escaped),
          pretty_(options.layout == Layout::pretty) {}

    void write(const Value& root) {
        if (!isNonEmptyContainer(root)) {
            writeLeaf(root);
            return;
        }
        open(root);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.count) {
                close();
                continue;
            }
            if (frame.next > 0) out_ += ',';
            if (pretty_) newline(stack_.size());
            const std::size_t index = frame.next++;
            const Value* child;
            if (frame.members != nullptr) {
                const Member& member = memberAt(frame, index);
                if (!appendString(out_, member.first, escapeSlashes_)) {
                    fail(EncodingError::Case::invalidUTF8, stack_.size() - 1);
                }
                out_ += pretty_ ? " : " : ":";
                child = &member.second;
            } else {
                child = frame.elements + index;
            }
            // `frame` may dangle from here on: open() grows the stack.
            if (isNonEmptyContainer(*child)) {
                open(*child);
            } else {
                writeLeaf(*child);
            }
        }
    }

private:
    struct Frame {
        const Member* members;  // objects
        const Value* elements;  // arrays
        std::size_t count;
        std::size_t next;       // index of the next child to write
        std::size_t sortedBase; // objects in sorted order: first slot in sorted_
    };

    static bool isNonEmptyContainer(const Value& value) {
        return (value.is_object() || value.is_array()) && !value.empty();
    }

    const Member& memberAt(const Frame& frame, std::size_t index) const {
        return sortKeys_ ? *sorted_[frame.sortedBase + index] : frame.members[index];
    }

    void open(const Value& container) {
        if (container.is_object()) {
            const auto& object = container.get_ref<const Value::object_t&>();
            out_ += '{';
            const std::size_t base = sorted_.size();
            if (sortKeys_) {
                for (const auto& member : object) sorted_.push_back(&member);
                // std::string compares as unsigned bytes, which is UTF-8 code point order.
                std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(base), sorted_.end(),
                          [](const Member* a, const Member* b) { return a->first < b->first; });
            }
            stack_.push_back({object.data(), nullptr, object.size(), 0, base});
        } else {
            const auto& array = container.get_ref<const Value::array_t&>();
            out_ += '[';
            stack_.push_back({nullptr, array.data(), array.size(), 0, 0});
        }
    }

    void close() {
        const Frame& frame = stack_.back();
        const bool object = frame.members != nullptr;
        if (object && sortKeys_) sorted_.resize(frame.sortedBase);
        stack_.pop_back();
        if (pretty_) newline(stack_.size());
        out_ += object ? '}' : ']';
    }

    void newline(std::size_t depth) {
        out_ += '\n';
        out_.append(2 * depth, ' ');
    }

    void writeLeaf(const Value& value) {
        switch (value.type()) {
        case nlohmann::json::value_t::null: out_ += "null"; return;
        case nlohmann::json::value_t::boolean:
            out_ += value.get_ref<const Value::boolean_t&>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            appendInteger(out_, value.get_ref<const Value::number_integer_t&>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            appendInteger(out_, value.get_ref<const Value::number_unsigned_t&>());
            return;
        case nlohmann::json::value_t::number_float: {
            const double number = value.get_ref<const Value::number_float_t&>();
            if (!std::isfinite(number)) fail(EncodingError::Case::nonFiniteNumber, stack_.size());
            appendFiniteDouble(out_, number);
            return;
        }
        case nlohmann::json::value_t::string:
            if (!appendString(out_, value.get_ref<const Value::string_t&>(), escapeSlashes_)) {
                fail(EncodingError::Case::invalidUTF8, stack_.size());
            }
            return;
        case nlohmann::json::value_t::object: out_ += "{}"; return;
        case nlohmann::json::value_t::array: out_ += "[]"; return;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: break;
        }
        throw std::invalid_argument("JSON::write: the value has no JSON form");
    }

    // The coding path through the first `frames` open containers, each at its current child.
    std::string path(std::size_t frames) const {
        std::string result;
        for (std::size_t i = 0; i < frames; ++i) {
            const Frame& frame = stack_[i];
            const std::size_t index = frame.next - 1;
            if (frame.members != nullptr) {
                appendMemberPath(result, memberAt(frame, index).first);
            } else {
                appendElementPath(result, index);
            }
        }
        return result;
    }

    [[noreturn]] void fail(EncodingError::Case kind, std::size_t frames) const {
        throw EncodingError(kind, path(frames));
    }

    std::string& out_;
    const bool sortKeys_;
    const bool escapeSlashes_;
    const bool pretty_;
    std::vector<Frame> stack_;
    std::vector<const Member*> sorted_; // sorted member lists of the open objects, outermost first
};

// ---- Parsing ----------------------------------------------------------------------------------

// The parser's own message, without the "last read" excerpt: that would copy document bytes (which
// may be private) into an error that ends up in logs.
std::string syntaxErrorDetail(const std::string& what) {
    std::string detail = what;
    if (const auto start = detail.find("] "); start != std::string::npos && detail.front() == '[') {
        detail.erase(0, start + 2);
    }
    if (const auto excerpt = detail.find("; last read:"); excerpt != std::string::npos) detail.erase(excerpt);
    return detail;
}

std::string depthDetail() {
    return "nesting deeper than " + std::to_string(maximumNestingDepth) + " levels";
}

// The parser reads "-0" as the integer 0; this finds the ordinals (among all number tokens, in
// document order) of the tokens spelled exactly "-0", so the builder can keep them as -0.0.
std::vector<std::size_t> negativeZeroOrdinals(std::string_view bytes) {
    std::vector<std::size_t> ordinals;
    if (bytes.find("-0") == std::string_view::npos) return ordinals;
    auto isNumberByte = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    std::size_t ordinal = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) continue;
        const std::size_t start = i;
        while (i + 1 < bytes.size() && isNumberByte(bytes[i + 1])) ++i;
        if (bytes.substr(start, i + 1 - start) == "-0") ordinals.push_back(ordinal);
        ++ordinal;
    }
    return ordinals;
}

// Common part of the two event handlers: nesting limit and the parser's error.
class Handler {
public:
    bool binary(Value::binary_t&) { return false; } // never produced from JSON text
    bool parse_error(std::size_t, const std::string&, const Value::exception& error) {
        error_ = syntaxErrorDetail(error.what());
        return false;
    }

    // Throws dataCorrupted unless the parse succeeded.
    void check(bool parsed) const {
        if (parsed) return;
        throw DecodingError(DecodingError::Case::dataCorrupted, "",
                            error_.empty() ? "the data are not JSON" : error_);
    }

protected:
    bool enter(std::size_t depth) {
        if (depth < maximumNestingDepth) return true;
        error_ = depthDetail();
        return false;
    }

private:
    std::string error_;
};

// Builds the document, as nlohmann's own builder does (a repeated key keeps its first place and
// takes the last value), and keeps "-0" as negative zero.
class DocumentBuilder : public Handler {
public:
    explicit DocumentBuilder(std::vector<std::size_t> negativeZeros) : negativeZeros_(std::move(negativeZeros)) {}

    bool null() { return put(Value(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Value(value)) != nullptr; }
    bool number_integer(Value::number_integer_t value) {
        if (nextNumberIsNegativeZero()) return put(Value(-0.0)) != nullptr;
        return put(Value(value)) != nullptr;
    }
    bool number_unsigned(Value::number_unsigned_t value) {
        ++numbers_;
        return put(Value(value)) != nullptr;
    }
    bool number_float(Value::number_float_t value, const std::string&) {
        ++numbers_;
        return put(Value(value)) != nullptr;
    }
    bool string(std::string& value) { return put(Value(std::move(value))) != nullptr; }
    bool start_object(std::size_t) {
        if (!enter(open_.size())) return false;
        open_.push_back(put(Value::object()));
        return true;
    }
    bool key(std::string& key) {
        member_ = &(*open_.back())[std::move(key)];
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter(open_.size())) return false;
        open_.push_back(put(Value::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    Value take() { return std::move(root_); }

private:
    bool nextNumberIsNegativeZero() {
        const std::size_t ordinal = numbers_++;
        if (nextNegativeZero_ < negativeZeros_.size() && negativeZeros_[nextNegativeZero_] == ordinal) {
            ++nextNegativeZero_;
            return true;
        }
        return false;
    }

    // Places `value` where the document is at; pointers stay valid because a container receives no
    // new child while one of its children is open.
    Value* put(Value&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& container = *open_.back();
        if (container.is_array()) {
            auto& array = container.get_ref<Value::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    Value root_;
    std::vector<Value*> open_;
    Value* member_ = nullptr;
    std::vector<std::size_t> negativeZeros_;
    std::size_t nextNegativeZero_ = 0;
    std::size_t numbers_ = 0;
};

// Watches the keys of every open object; records the first repeat but reads on, so that a broken
// document is still refused.
class DuplicateKeyScanner : public Handler {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Value::number_integer_t) { return true; }
    bool number_unsigned(Value::number_unsigned_t) { return true; }
    bool number_float(Value::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool start_object(std::size_t) { return push(); }
    bool key(std::string& key) {
        auto& keys = open_.back().keys;
        if (!keys.insert(key).second && !duplicate_) duplicate_ = key;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return push(); }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    const std::optional<std::string>& duplicate() const { return duplicate_; }

private:
    struct Level {
        std::unordered_set<std::string> keys; // empty for arrays
    };

    bool push() {
        if (!enter(open_.size())) return false;
        open_.emplace_back();
        return true;
    }

    std::vector<Level> open_;
    std::optional<std::string> duplicate_;
};

// ---- Decoding helpers -------------------------------------------------------------------------

const char* describe(const Value& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
    }
    return "a value without JSON form";
}

[[noreturn]] void failType(const Node& node, const char* expected) {
    node.fail(DecodingError::Case::typeMismatch,
              std::string("expected ") + expected + ", found " + describe(node.value()));
}

std::string numberText(const Value& value) {
    std::string text;
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        appendInteger(text, value.get<std::int64_t>());
    } else if (value.is_number_unsigned()) {
        appendInteger(text, value.get<std::uint64_t>());
    } else {
        const double number = value.get<double>();
        if (std::isfinite(number)) appendFiniteDouble(text, number);
        else text = std::isnan(number) ? "nan" : (number > 0 ? "inf" : "-inf");
    }
    return text;
}

// A whole number within Integer's range, from an integer or a floating number.
template <class Integer>
Integer decodeInteger(const Node& node, const char* typeLabel) {
    const Value& value = node.value();
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        if (const auto number = value.get<std::int64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
        break;
    case nlohmann::json::value_t::number_unsigned:
        if (const auto number = value.get<std::uint64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
        break;
    case nlohmann::json::value_t::number_float: {
        const double number = value.get<double>();
        if (number != std::trunc(number)) {
            node.fail(DecodingError::Case::dataCorrupted, numberText(value) + " is not a whole number");
        }
        // Both bounds are powers of two, hence exact doubles.
        constexpr int bits = std::numeric_limits<Integer>::digits;
        const double upper = std::ldexp(1.0, bits); // exclusive
        const double lower = std::numeric_limits<Integer>::is_signed ? -upper : 0.0;
        if (number >= lower && number < upper) return static_cast<Integer>(number);
        break;
    }
    default: failType(node, "a number");
    }
    node.fail(DecodingError::Case::dataCorrupted, numberText(value) + " is out of range for " + typeLabel);
}

double decodeNumber(const Node& node) {
    if (!node.value().is_number()) failType(node, "a number");
    return node.value().get<double>();
}

const std::string& decodeStringRef(const Node& node) {
    if (!node.value().is_string()) failType(node, "a string");
    return node.value().get_ref<const std::string&>();
}

} // namespace

// ---- Errors -----------------------------------------------------------------------------------

EncodingError::EncodingError(Case kind, std::string path)
    : Error(errorMessage(caseName(kind), path, caseDetail(kind))), kind_(kind), path_(std::move(path)) {}

std::string EncodingError::typeName() const { return "JSON.EncodingError"; }

DecodingError::DecodingError(Case kind, std::string path, std::string detail)
    : Error(errorMessage(caseName(kind), path, detail)),
      kind_(kind),
      path_(std::move(path)),
      detail_(std::move(detail)) {}

std::string DecodingError::typeName() const { return "JSON.DecodingError"; }

// ---- Writing and parsing ----------------------------------------------------------------------

std::string write(const Value& value, const WriteOptions& options) {
    std::string out;
    out.reserve(256);
    Writer(out, options).write(value);
    return out;
}

Value parse(std::string_view bytes) {
    DocumentBuilder builder(negativeZeroOrdinals(bytes));
    builder.check(Value::sax_parse(bytes.begin(), bytes.end(), &builder));
    return builder.take();
}

std::optional<std::string> firstDuplicateKey(std::string_view bytes) {
    DuplicateKeyScanner scanner;
    scanner.check(Value::sax_parse(bytes.begin(), bytes.end(), &scanner));
    return scanner.duplicate();
}

// ---- Node -------------------------------------------------------------------------------------

Node::Node(const Value& value, const Decoder& decoder, std::string path)
    : value_(&value), decoder_(&decoder), path_(std::move(path)) {}

bool Node::isNull() const { return value_->is_null(); }

bool Node::contains(std::string_view key) const {
    if (!value_->is_object()) return false;
    const auto& object = value_->get_ref<const Value::object_t&>();
    return std::any_of(object.begin(), object.end(), [&](const Member& member) { return member.first == key; });
}

bool Node::has(std::string_view key) const {
    if (!value_->is_object()) return false;
    for (const auto& member : value_->get_ref<const Value::object_t&>()) {
        if (member.first == key) return !member.second.is_null();
    }
    return false;
}

void Node::requireObject() const {
    if (!value_->is_object()) failType(*this, "an object");
}

Node Node::member(std::string_view key) const {
    requireObject();
    for (const auto& member : value_->get_ref<const Value::object_t&>()) {
        if (member.first != key) continue;
        std::string childPath = path_;
        appendMemberPath(childPath, key);
        return Node(member.second, *decoder_, std::move(childPath));
    }
    fail(DecodingError::Case::keyNotFound, "missing key \"" + std::string(key) + "\"");
}

std::vector<Node> Node::elements() const {
    if (!value_->is_array()) failType(*this, "an array");
    const auto& array = value_->get_ref<const Value::array_t&>();
    std::vector<Node> result;
    result.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        std::string childPath = path_;
        appendElementPath(childPath, index);
        result.emplace_back(array[index], *decoder_, std::move(childPath));
    }
    return result;
}

std::vector<std::pair<std::string, Node>> Node::members() const {
    requireObject();
    const auto& object = value_->get_ref<const Value::object_t&>();
    std::vector<std::pair<std::string, Node>> result;
    result.reserve(object.size());
    for (const auto& member : object) {
        std::string childPath = path_;
        appendMemberPath(childPath, member.first);
        result.emplace_back(member.first, Node(member.second, *decoder_, std::move(childPath)));
    }
    return result;
}

void Node::requireOnlyKeys(std::initializer_list<std::string_view> allowed) const {
    requireObject();
    for (const auto& member : value_->get_ref<const Value::object_t&>()) {
        if (std::find(allowed.begin(), allowed.end(), member.first) == allowed.end()) {
            fail(DecodingError::Case::unknownKey, "unknown key \"" + member.first + "\"");
        }
    }
}

void Node::fail(DecodingError::Case kind, std::string detail) const {
    throw DecodingError(kind, path_, std::move(detail));
}

// ---- ObjectBuilder ----------------------------------------------------------------------------

ObjectBuilder::ObjectBuilder(const Encoder& encoder) : encoder_(&encoder), object_(Value::object()) {}

ObjectBuilder& ObjectBuilder::setValue(std::string_view key, Value value) {
    // operator[] keeps an existing key in its place and appends a new one.
    object_[std::string(key)] = std::move(value);
    return *this;
}

Value ObjectBuilder::take() {
    Value result = std::move(object_);
    object_ = Value::object();
    return result;
}

// ---- Codings of the base types ----------------------------------------------------------------

Value Coding<bool>::encode(bool value, const Encoder&) { return Value(value); }
bool Coding<bool>::decode(const Node& node) {
    if (!node.value().is_boolean()) failType(node, "a boolean");
    return node.value().get<bool>();
}

Value Coding<std::int32_t>::encode(std::int32_t value, const Encoder&) { return Value(value); }
std::int32_t Coding<std::int32_t>::decode(const Node& node) {
    return decodeInteger<std::int32_t>(node, "a 32-bit integer");
}

Value Coding<std::int64_t>::encode(std::int64_t value, const Encoder&) { return Value(value); }
std::int64_t Coding<std::int64_t>::decode(const Node& node) {
    return decodeInteger<std::int64_t>(node, "a 64-bit integer");
}

Value Coding<std::uint64_t>::encode(std::uint64_t value, const Encoder&) { return Value(value); }
std::uint64_t Coding<std::uint64_t>::decode(const Node& node) {
    return decodeInteger<std::uint64_t>(node, "an unsigned 64-bit integer");
}

Value Coding<double>::encode(double value, const Encoder&) { return Value(value); }
double Coding<double>::decode(const Node& node) { return decodeNumber(node); }

Value Coding<std::string>::encode(const std::string& value, const Encoder&) { return Value(value); }
std::string Coding<std::string>::decode(const Node& node) { return decodeStringRef(node); }

Value Coding<UUID>::encode(const UUID& value, const Encoder&) { return Value(value.uuidString()); }
UUID Coding<UUID>::decode(const Node& node) {
    const std::string& text = decodeStringRef(node);
    if (auto uuid = UUID::parse(text)) return *uuid;
    node.fail(DecodingError::Case::dataCorrupted, "invalid UUID \"" + text + "\"");
}

Value Coding<Date>::encode(const Date& value, const Encoder& encoder) {
    switch (encoder.dates) {
    case DateStrategy::millisecondsSince1970: return Value(value.millisecondsSince1970());
    case DateStrategy::secondsSince1970: return Value(value.secondsSince1970);
    case DateStrategy::secondsSinceReferenceDate: return Value(value.secondsSinceReferenceDate());
    case DateStrategy::iso8601:
    case DateStrategy::iso8601WithFractionalSeconds:
        if (!value.isFinite()) throw EncodingError(EncodingError::Case::nonFiniteNumber, "");
        return Value(value.iso8601(encoder.dates == DateStrategy::iso8601WithFractionalSeconds));
    }
    throw std::invalid_argument("JSON: unknown date strategy");
}

Date Coding<Date>::decode(const Node& node) {
    switch (node.decoder().dates) {
    case DateStrategy::millisecondsSince1970: return Date::fromMillisecondsSince1970(decodeNumber(node));
    case DateStrategy::secondsSince1970: return Date::fromSecondsSince1970(decodeNumber(node));
    case DateStrategy::secondsSinceReferenceDate: return Date::fromSecondsSinceReferenceDate(decodeNumber(node));
    case DateStrategy::iso8601:
    case DateStrategy::iso8601WithFractionalSeconds: {
        const std::string& text = decodeStringRef(node);
        if (auto date = Date::parseISO8601(text)) return *date;
        node.fail(DecodingError::Case::dataCorrupted, "invalid ISO 8601 date \"" + text + "\"");
    }
    }
    throw std::invalid_argument("JSON: unknown date strategy");
}

Value Coding<Value>::encode(const Value& value, const Encoder&) { return value; }
Value Coding<Value>::decode(const Node& node) { return node.value(); }

} // namespace Platform::JSON
