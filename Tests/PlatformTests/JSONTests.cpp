#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Platform/JSON.hpp"

namespace Platform::JSON {
namespace {

using Kind = DecodingError::Case;

// One document exercising nesting, key order, non-ASCII, "/" and control characters.
Value sampleDocument() {
    Value inner = Value::object();
    inner["y"] = true;
    inner["x"] = nullptr;
    Value alpha = Value::object();
    alpha["list"] = Value::array({Value(1), Value(-2.5), inner, Value::array()});
    alpha["empty"] = Value::object();
    Value document = Value::object();
    document["\xC3\xA9"] = 1; // "é" sorts after every ASCII key
    document["zeta"] = "a/b";
    document["alpha"] = alpha;
    document["text"] = "\xC3\xA9 \xC3\xBC\t\"q\"\\\x01";
    document["Beta"] = std::numeric_limits<std::uint64_t>::max();
    return document;
}

TEST(JSONWriterTests, GoldenBytesForEveryOptionCombination) {
    struct Case {
        KeyOrder keys;
        Slashes slashes;
        Layout layout;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {KeyOrder::insertion, Slashes::escaped, Layout::compact,
         R"({"é":1,"zeta":"a\/b","alpha":{"list":[1,-2.5,{"y":true,"x":null},[]],"empty":{}},"text":"é ü\t\"q\"\\\u0001","Beta":18446744073709551615})"},
        {KeyOrder::insertion, Slashes::raw, Layout::compact,
         R"({"é":1,"zeta":"a/b","alpha":{"list":[1,-2.5,{"y":true,"x":null},[]],"empty":{}},"text":"é ü\t\"q\"\\\u0001","Beta":18446744073709551615})"},
        {KeyOrder::sorted, Slashes::escaped, Layout::compact,
         R"({"Beta":18446744073709551615,"alpha":{"empty":{},"list":[1,-2.5,{"x":null,"y":true},[]]},"text":"é ü\t\"q\"\\\u0001","zeta":"a\/b","é":1})"},
        {KeyOrder::sorted, Slashes::raw, Layout::compact,
         R"({"Beta":18446744073709551615,"alpha":{"empty":{},"list":[1,-2.5,{"x":null,"y":true},[]]},"text":"é ü\t\"q\"\\\u0001","zeta":"a/b","é":1})"},
        {KeyOrder::insertion, Slashes::escaped, Layout::pretty, R"({
  "é" : 1,
  "zeta" : "a\/b",
  "alpha" : {
    "list" : [
      1,
      -2.5,
      {
        "y" : true,
        "x" : null
      },
      []
    ],
    "empty" : {}
  },
  "text" : "é ü\t\"q\"\\\u0001",
  "Beta" : 18446744073709551615
})"},
        {KeyOrder::insertion, Slashes::raw, Layout::pretty, R"({
  "é" : 1,
  "zeta" : "a/b",
  "alpha" : {
    "list" : [
      1,
      -2.5,
      {
        "y" : true,
        "x" : null
      },
      []
    ],
    "empty" : {}
  },
  "text" : "é ü\t\"q\"\\\u0001",
  "Beta" : 18446744073709551615
})"},
        {KeyOrder::sorted, Slashes::escaped, Layout::pretty, R"({
  "Beta" : 18446744073709551615,
  "alpha" : {
    "empty" : {},
    "list" : [
      1,
      -2.5,
      {
        "x" : null,
        "y" : true
      },
      []
    ]
  },
  "text" : "é ü\t\"q\"\\\u0001",
  "zeta" : "a\/b",
  "é" : 1
})"},
        {KeyOrder::sorted, Slashes::raw, Layout::pretty, R"({
  "Beta" : 18446744073709551615,
  "alpha" : {
    "empty" : {},
    "list" : [
      1,
      -2.5,
      {
        "x" : null,
        "y" : true
      },
      []
    ]
  },
  "text" : "é ü\t\"q\"\\\u0001",
  "zeta" : "a/b",
  "é" : 1
})"},
    };
    const Value document = sampleDocument();
    for (const auto& c : cases) {
        const std::string written = write(document, {c.keys, c.slashes, c.layout});
        EXPECT_EQ(written, c.expected) << "keys " << int(c.keys) << " slashes " << int(c.slashes)
                                       << " layout " << int(c.layout);
        // Reading back and writing again gives the same bytes; in insertion order, the same value.
        EXPECT_EQ(write(parse(written), {c.keys, c.slashes, c.layout}), written);
        if (c.keys == KeyOrder::insertion) {
            EXPECT_EQ(parse(written), document);
        }
    }
}

TEST(JSONWriterTests, ScalarsAndEmptyContainersAtTheTop) {
    const WriteOptions pretty{KeyOrder::sorted, Slashes::escaped, Layout::pretty};
    EXPECT_EQ(write(Value::object(), pretty), "{}");
    EXPECT_EQ(write(Value::array(), pretty), "[]");
    EXPECT_EQ(write(Value("/"), pretty), R"("\/")");
    EXPECT_EQ(write(Value(nullptr)), "null");
    EXPECT_EQ(write(Value(false)), "false");
    const Value slashKey = Value::object({{"a/b", "c/d"}});
    EXPECT_EQ(write(slashKey), R"({"a\/b":"c\/d"})");
    EXPECT_EQ(write(slashKey, {KeyOrder::insertion, Slashes::raw, Layout::compact}), R"({"a/b":"c/d"})");
}

TEST(JSONWriterTests, ControlCharacterEscapes) {
    for (int c = 0; c < 0x20; ++c) {
        std::string expected;
        switch (c) {
        case 0x08: expected = R"(\b)"; break;
        case 0x09: expected = R"(\t)"; break;
        case 0x0A: expected = R"(\n)"; break;
        case 0x0C: expected = R"(\f)"; break;
        case 0x0D: expected = R"(\r)"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            expected = std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
        }
        }
        EXPECT_EQ(write(Value(std::string(1, char(c)))), '"' + expected + '"') << "U+" << c;
    }
    EXPECT_EQ(write(Value(std::string("a\x1f" "b"))), R"("a\u001fb")");
    EXPECT_EQ(write(Value(std::string(1, '\0'))), R"("\u0000")");
    // DEL and everything non-ASCII stay raw.
    EXPECT_EQ(write(Value("\x7f")), "\"\x7f\"");
    EXPECT_EQ(write(Value("\xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBF")), "\"\xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBF\"");
    EXPECT_EQ(write(Value(R"(say "hi" \ bye)")), R"("say \"hi\" \\ bye")");
}

TEST(JSONWriterTests, DoublesInShortestRoundTripForm) {
    struct Case {
        double value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {1e20, "1e+20"},
        {5e-324, "5e-324"},
        {123456789.125, "123456789.125"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1.5, "-1.5"},
        {9007199254740994.0, "9007199254740994"}, // 2^53 + 2
        {1704067200000.0, "1704067200000"},
        {1704067200000.25, "1704067200000.25"},
        {1e-07, "1e-07"},
        {9223372036854774784.0, "9223372036854774784"}, // largest double below 2^63
        {9223372036854775808.0, "9223372036854775808"}, // shortest form is the fixed one here
        {-9223372036854775808.0, "-9223372036854775808"},
        {1e22, "1e+22"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    };
    for (const auto& c : cases) {
        const std::string text = write(Value(c.value));
        EXPECT_EQ(text, c.expected);
        const double back = decode<double>(parse(text));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value)) << text;
    }
}

TEST(JSONWriterTests, IntegersKeepTheirKind) {
    EXPECT_EQ(write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(write(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");

    const Value parsed = parse("[-9223372036854775808, 18446744073709551615, 18446744073709551616, 7]");
    EXPECT_TRUE(parsed[0].is_number_integer() && !parsed[0].is_number_unsigned());
    EXPECT_EQ(parsed[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(parsed[1].is_number_unsigned());
    EXPECT_EQ(parsed[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(parsed[2].is_number_float());
    EXPECT_EQ(write(parsed), "[-9223372036854775808,18446744073709551615,18446744073709551616,7]");
}

TEST(JSONWriterTests, NonFiniteNumbersAreRefusedWithTheirPath) {
    struct Case {
        Value value;
        std::string path;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    Value nested = Value::object();
    nested["a"] = Value::array({Value(1), Value(-infinity)});
    const std::vector<Case> cases = {
        {Value(infinity), ""},
        {Value(std::nan("")), ""},
        {nested, "a[1]"},
        {Value::array({Value::object({{"k", std::nan("")}})}), "[0].k"},
    };
    for (const auto& c : cases) {
        for (const auto keys : {KeyOrder::insertion, KeyOrder::sorted}) {
            try {
                write(c.value, {keys, Slashes::escaped, Layout::compact});
                ADD_FAILURE() << "written: " << c.path;
            } catch (const EncodingError& error) {
                EXPECT_EQ(error.kind(), EncodingError::Case::nonFiniteNumber);
                EXPECT_EQ(error.path(), c.path);
                EXPECT_EQ(error.typeName(), "JSON.EncodingError");
            }
        }
    }
    try {
        write(nested);
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.message(), "nonFiniteNumber at a[1]: a number must be finite");
    }
}

TEST(JSONWriterTests, InvalidUTF8IsRefusedInValuesAndKeys) {
    const std::vector<std::string> invalid = {
        "\xFF",             // never a UTF-8 byte
        "\x80",             // stray continuation byte
        "\xC0\x80",         // overlong NUL
        "\xE0\x80\xAF",     // overlong "/"
        "\xED\xA0\x80",     // surrogate U+D800
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xE2\x82",         // truncated sequence
        "ok\xC3",           // truncated at the end
        "\xC3(",            // continuation missing
    };
    for (const auto& bytes : invalid) {
        Value inValue = Value::object();
        inValue["list"] = Value::array({Value("fine"), Value(bytes)});
        Value inKey = Value::object();
        inKey["outer"] = Value::object({{bytes, 1}});
        const std::vector<std::pair<const Value*, std::string>> cases = {{&inValue, "list[1]"}, {&inKey, "outer"}};
        for (const auto& [value, path] : cases) {
            try {
                write(*value);
                ADD_FAILURE() << "written: " << path;
            } catch (const EncodingError& error) {
                EXPECT_EQ(error.kind(), EncodingError::Case::invalidUTF8);
                EXPECT_EQ(error.path(), path);
            }
        }
    }
    // The edges of the valid ranges pass.
    for (const std::string bytes : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                    "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_EQ(write(Value(bytes)), '"' + bytes + '"');
    }
}

// ---- Parsing --------------------------------------------------------------------------------------

TEST(JSONParseTests, RefusesWhatIsNotOneJSONDocument) {
    const std::vector<std::string> invalid = {
        "",
        "{\"a\":1} x",
        "{\"a\":1}{}",
        "{\"a\":1,}",
        "[1,]",
        "{'a':1}",
        "\"\xFF\"",
        "\"\\ud800\"",   // lone surrogate escape
        "\"a\tb\"",     // raw control character
        "01",
        "NaN",
        "// comment\n1",
    };
    for (const auto& bytes : invalid) {
        try {
            parse(bytes);
            ADD_FAILURE() << "parsed: " << bytes;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted) << bytes;
            EXPECT_EQ(error.path(), "");
            EXPECT_FALSE(error.detail().empty());
        }
    }
}

TEST(JSONParseTests, ErrorsDoNotQuoteTheDocument) {
    try {
        parse(R"({"token":"s3cr3t)");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message().find("s3cr3t"), std::string::npos) << error.message();
        EXPECT_EQ(error.message().rfind("dataCorrupted: ", 0), 0u) << error.message();
    }
}

TEST(JSONParseTests, KeepsDocumentOrderAndNegativeZero) {
    const Value value = parse(R"({"b":-0,"a":["-0",-0.0,0,-0e1,{"-0":-0}],"c":-0})");
    std::vector<std::string> keys;
    for (const auto& member : value.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    auto isNegativeZero = [](const Value& v) { return v.is_number_float() && v.get<double>() == 0 && std::signbit(v.get<double>()); };
    EXPECT_TRUE(isNegativeZero(value["b"]));
    EXPECT_EQ(value["a"][0], "-0");
    EXPECT_TRUE(isNegativeZero(value["a"][1]));
    EXPECT_TRUE(value["a"][2].is_number_integer());
    EXPECT_TRUE(isNegativeZero(value["a"][3]));
    EXPECT_TRUE(isNegativeZero(value["a"][4]["-0"]));
    EXPECT_TRUE(isNegativeZero(value["c"]));
}

TEST(JSONParseTests, RefusesExcessiveNesting) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse(nested(maximumNestingDepth)));
    EXPECT_NO_THROW(firstDuplicateKey(nested(maximumNestingDepth)));
    for (const auto& bytes : {nested(maximumNestingDepth + 1), std::string(100000, '[')}) {
        EXPECT_THROW(parse(bytes), DecodingError);
        EXPECT_THROW(firstDuplicateKey(bytes), DecodingError);
    }
}

TEST(JSONParseTests, DuplicateKeyScanner) {
    struct Case {
        std::string bytes;
        std::optional<std::string> duplicate;
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"({"a":1,"a":1})", "a"},
        {R"({"id":1,"\u0069d":2})", "id"},
        {R"({"\/":1,"/":2})", "/"},
        {R"({"é":1,"\u00e9":2})", "é"},
        {R"({"a":{"b":1},"b":2})", std::nullopt},
        {R"({"a":{"b":1,"b":2}})", "b"},
        {R"([{"a":1},{"a":2}])", std::nullopt},
        {R"([1,{"x":[{"a":1,"a":2}]}])", "a"},
        {R"({"x":{"y":1,"y":2},"x":3})", "y"},
        {R"({"a":1,"b":{"a":2},"a":3})", "a"},
        {R"({"s":"{\"s\":1,\"s\":2}","t":"}\"{"})", std::nullopt},
        {R"({"a":"x","A":"x"})", std::nullopt},
        {R"([])", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(firstDuplicateKey(c.bytes), c.duplicate) << c.bytes;

    for (const std::string bytes : {R"({"a":1,)", R"({"a":1}x)", "", R"({"a":1,"a":2)", R"({"a":1,"a":2,})"}) {
        try {
            firstDuplicateKey(bytes);
            ADD_FAILURE() << "scanned: " << bytes;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted) << bytes;
        }
    }
}

// ---- Reading --------------------------------------------------------------------------------------

enum class Sample { known, other };
constexpr const char* toString(Sample sample) { return sample == Sample::known ? "known" : "other"; }
std::optional<Sample> parseSample(std::string_view text) {
    if (text == "known") return Sample::known;
    if (text == "other") return Sample::other;
    return std::nullopt;
}

} // namespace

template <>
struct Coding<Sample> : StringEnumCoding<Sample, toString, parseSample> {};

namespace {

constexpr const char* readingFixture = R"({
  "snapshot": {
    "source": {"bundle": "x"},
    "blocks": [{"kind": "known"}, {"kind": "other"}, {"kind": 7}, {"kind": "weird"}],
    "count": "3",
    "flag": 1,
    "nothing": null,
    "id": "not-a-uuid"
  }
})";

TEST(JSONReadingTests, ErrorKindsAndPaths) {
    const Value document = parse(readingFixture);
    const Decoder decoder;
    const Node root(document, decoder);
    const Node snapshot = root.member("snapshot");

    struct Case {
        std::string name;
        std::function<void()> read;
        Kind kind;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"missing key", [&] { snapshot.member("source").required<std::string>("appName"); }, Kind::keyNotFound, "snapshot.source"},
        {"missing at root", [&] { root.member("other"); }, Kind::keyNotFound, ""},
        {"wrong element type", [&] { snapshot.member("blocks").elements()[2].required<std::string>("kind"); }, Kind::typeMismatch, "snapshot.blocks[2].kind"},
        {"unknown enum text", [&] { snapshot.member("blocks").elements()[3].required<Sample>("kind"); }, Kind::dataCorrupted, "snapshot.blocks[3].kind"},
        {"string for number", [&] { snapshot.required<std::int32_t>("count"); }, Kind::typeMismatch, "snapshot.count"},
        {"string for double", [&] { snapshot.required<double>("count"); }, Kind::typeMismatch, "snapshot.count"},
        {"number for bool", [&] { snapshot.required<bool>("flag"); }, Kind::typeMismatch, "snapshot.flag"},
        {"null required", [&] { snapshot.required<std::string>("nothing"); }, Kind::valueNotFound, "snapshot.nothing"},
        {"null refused", [&] { snapshot.optionalNonNull<std::string>("nothing"); }, Kind::valueNotFound, "snapshot.nothing"},
        {"member of array", [&] { snapshot.member("blocks").member("kind"); }, Kind::typeMismatch, "snapshot.blocks"},
        {"optional of array", [&] { snapshot.member("blocks").optional<int>("kind"); }, Kind::typeMismatch, "snapshot.blocks"},
        {"optionalNonNull of string", [&] { snapshot.member("count").optionalNonNull<int>("kind"); }, Kind::typeMismatch, "snapshot.count"},
        {"elements of object", [&] { snapshot.member("source").elements(); }, Kind::typeMismatch, "snapshot.source"},
        {"members of array", [&] { snapshot.member("blocks").members(); }, Kind::typeMismatch, "snapshot.blocks"},
        {"unknown key", [&] { snapshot.member("source").requireOnlyKeys({"app"}); }, Kind::unknownKey, "snapshot.source"},
        {"bad UUID", [&] { snapshot.required<UUID>("id"); }, Kind::dataCorrupted, "snapshot.id"},
        {"vector of strings", [&] { snapshot.required<std::vector<std::string>>("blocks"); }, Kind::typeMismatch, "snapshot.blocks[0]"},
        {"map of ints", [&] { snapshot.required<std::map<std::string, std::int64_t>>("source"); }, Kind::typeMismatch, "snapshot.source.bundle"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.path(), c.path) << c.name;
            EXPECT_EQ(error.typeName(), "JSON.DecodingError");
        }
    }
}

TEST(JSONReadingTests, MessagesNameKindPathAndDetail) {
    const Value document = parse(readingFixture);
    const Node snapshot = Node(document, Decoder{}).member("snapshot");
    try {
        snapshot.member("source").required<std::string>("appName");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), R"(keyNotFound at snapshot.source: missing key "appName")");
        EXPECT_EQ(error.detail(), R"(missing key "appName")");
    }
    try {
        snapshot.member("source").requireOnlyKeys({"app"});
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), R"(unknownKey at snapshot.source: unknown key "bundle")");
    }
}

TEST(JSONReadingTests, OptionalReadersTellAbsentFromNull) {
    const Value document = parse(readingFixture);
    const Node snapshot = Node(document, Decoder{}).member("snapshot");
    EXPECT_EQ(snapshot.optional<std::string>("nothing"), std::nullopt);
    EXPECT_EQ(snapshot.optional<std::string>("missing"), std::nullopt);
    EXPECT_EQ(snapshot.optionalNonNull<std::string>("missing"), std::nullopt);
    EXPECT_EQ(snapshot.optional<std::string>("count"), "3");
    EXPECT_TRUE(snapshot.contains("nothing"));
    EXPECT_FALSE(snapshot.has("nothing"));
    EXPECT_TRUE(snapshot.has("count"));
    EXPECT_NO_THROW(snapshot.requireOnlyKeys({"source", "blocks", "count", "flag", "nothing", "id"}));

    std::vector<std::string> order;
    for (const auto& [key, node] : snapshot.members()) order.push_back(key + "@" + node.path());
    EXPECT_EQ(order, (std::vector<std::string>{"source@snapshot.source", "blocks@snapshot.blocks",
                                               "count@snapshot.count", "flag@snapshot.flag",
                                               "nothing@snapshot.nothing", "id@snapshot.id"}));
    EXPECT_EQ(Node(parse("[[1,2]]"), Decoder{}).elements()[0].elements()[1].path(), "[0][1]");
}

TEST(JSONReadingTests, IntegerRanges) {
    struct Case {
        std::string bytes;
        std::function<void(const Value&)> read;
        std::optional<Kind> failure;
    };
    const auto int32 = [](std::int32_t expected) {
        return [expected](const Value& v) { EXPECT_EQ(decode<std::int32_t>(v), expected); };
    };
    const auto int64 = [](std::int64_t expected) {
        return [expected](const Value& v) { EXPECT_EQ(decode<std::int64_t>(v), expected); };
    };
    const auto uint64 = [](std::uint64_t expected) {
        return [expected](const Value& v) { EXPECT_EQ(decode<std::uint64_t>(v), expected); };
    };
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {"2147483647", int32(2147483647), std::nullopt},
        {"-2147483648", int32(-2147483647 - 1), std::nullopt},
        {"2147483648", int32(0), Kind::dataCorrupted},
        {"-2147483649", int32(0), Kind::dataCorrupted},
        {"2.0", int32(2), std::nullopt},
        {"-0.0", int32(0), std::nullopt},
        {"2147483647.0", int32(2147483647), std::nullopt},
        {"2147483648.0", int32(0), Kind::dataCorrupted},
        {"1.5", int32(0), Kind::dataCorrupted},
        {"1e300", int32(0), Kind::dataCorrupted},
        {"true", int32(0), Kind::typeMismatch},
        {"\"1\"", int32(0), Kind::typeMismatch},
        {"9223372036854775807", int64(int64Max), std::nullopt},
        {"-9223372036854775808", int64(int64Min), std::nullopt},
        {"9223372036854775808", int64(0), Kind::dataCorrupted},
        {"9223372036854775808.0", int64(0), Kind::dataCorrupted},
        {"-9223372036854775808.0", int64(int64Min), std::nullopt},
        {"1704067200000.0", int64(1704067200000), std::nullopt},
        {"18446744073709551615", uint64(uint64Max), std::nullopt},
        {"9223372036854775808", uint64(9223372036854775808ULL), std::nullopt},
        {"-1", uint64(0), Kind::dataCorrupted},
        {"18446744073709551616", uint64(0), Kind::dataCorrupted},
        {"18446744073709549568.0", uint64(18446744073709549568ULL), std::nullopt}, // largest double below 2^64
        {"0.5", uint64(0), Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        const Value value = parse(c.bytes);
        try {
            c.read(value);
            EXPECT_FALSE(c.failure) << c.bytes << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::optional(error.kind()), c.failure) << c.bytes << ": " << error.message();
        }
    }
    try {
        decode<std::int32_t>(parse("2147483648"));
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), "dataCorrupted: 2147483648 is out of range for a 32-bit integer");
    }
}

TEST(JSONReadingTests, BaseCodingsRoundTrip) {
    const auto uuid = *UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(encode(uuid), Value("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(decode<UUID>(Value("0f8fad5b-d9cb-469f-a165-70867728950e")), uuid);
    EXPECT_EQ(decode<UUID>(encode(uuid)), uuid);
    EXPECT_EQ(decode<double>(parse("3")), 3.0);
    EXPECT_EQ(decode<std::string>(parse(R"("a\u00e9\/")")), "a\xC3\xA9/");
    EXPECT_EQ(decode<bool>(parse("false")), false);
    EXPECT_THROW(decode<bool>(parse("0")), DecodingError);
    EXPECT_THROW(decode<std::string>(parse("3")), DecodingError);

    const Value raw = parse(R"({"k":[1,{"z":null}]})");
    EXPECT_EQ(decode<Value>(raw), raw);
    EXPECT_EQ(encode(raw), raw);

    const std::vector<std::string> list = {"a", "b"};
    EXPECT_EQ(decode<std::vector<std::string>>(encode(list)), list);
    using Map = std::map<std::string, std::int64_t>;
    const Map map = {{"b", 2}, {"a", -1}};
    EXPECT_EQ(decode<Map>(encode(map)), map);
    EXPECT_EQ(encodeBytes(Sample::known, Encoder{}, {}), R"("known")");
}

// ---- Dates ------------------------------------------------------------------------------------

TEST(JSONDateTests, MillisecondsSince1970KeepTheFraction) {
    const Encoder encoder{DateStrategy::millisecondsSince1970};
    const Decoder decoder{DateStrategy::millisecondsSince1970};
    const Date newYear = *Date::parseISO8601("2024-01-01T00:00:00Z");
    const Date later = Date::fromMillisecondsSince1970(1704067200000.25);

    EXPECT_EQ(encodeBytes(newYear, encoder, {}), "1704067200000");
    EXPECT_EQ(encodeBytes(later, encoder, {}), "1704067200000.25");
    EXPECT_EQ(decodeBytes<Date>("1704067200000", decoder), newYear);
    EXPECT_EQ(decodeBytes<Date>("1704067200000.25", decoder), later);
    EXPECT_EQ(decodeBytes<Date>("1704067200000.0", decoder), newYear);
}

TEST(JSONDateTests, EveryStrategyRoundTrips) {
    struct Case {
        DateStrategy strategy;
        std::string expected;
    };
    const Date date = Date::fromSecondsSince1970(1704067200.25);
    const std::vector<Case> cases = {
        {DateStrategy::millisecondsSince1970, "1704067200250"},
        {DateStrategy::secondsSince1970, "1704067200.25"},
        {DateStrategy::secondsSinceReferenceDate, "725760000.25"},
        {DateStrategy::iso8601WithFractionalSeconds, R"("2024-01-01T00:00:00.250Z")"},
    };
    for (const auto& c : cases) {
        const std::string bytes = encodeBytes(date, Encoder{c.strategy}, {});
        EXPECT_EQ(bytes, c.expected);
        EXPECT_EQ(decodeBytes<Date>(bytes, Decoder{c.strategy}), date) << bytes;
    }
    const Date whole = Date::fromSecondsSince1970(1704067200);
    EXPECT_EQ(encodeBytes(whole, Encoder{DateStrategy::iso8601}, {}), R"("2024-01-01T00:00:00Z")");
    EXPECT_EQ(decodeBytes<Date>(R"("2024-01-01T00:00:00Z")", Decoder{DateStrategy::iso8601}), whole);
    EXPECT_EQ(decodeBytes<Date>("725760000", Decoder{}), whole);
}

TEST(JSONDateTests, RefusedDates) {
    struct Case {
        DateStrategy strategy;
        std::string bytes;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {DateStrategy::iso8601, R"("yesterday")", Kind::dataCorrupted},
        {DateStrategy::iso8601WithFractionalSeconds, R"("2024-13-01T00:00:00Z")", Kind::dataCorrupted},
        {DateStrategy::iso8601, "1704067200", Kind::typeMismatch},
        {DateStrategy::millisecondsSince1970, R"("1704067200000")", Kind::typeMismatch},
        {DateStrategy::secondsSince1970, "null", Kind::valueNotFound},
    };
    for (const auto& c : cases) {
        try {
            decodeBytes<Date>(c.bytes, Decoder{c.strategy});
            ADD_FAILURE() << c.bytes << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.bytes;
        }
    }

    const Date infinite = Date::fromSecondsSince1970(std::numeric_limits<double>::infinity());
    for (const auto strategy : {DateStrategy::millisecondsSince1970, DateStrategy::secondsSince1970,
                                DateStrategy::secondsSinceReferenceDate, DateStrategy::iso8601,
                                DateStrategy::iso8601WithFractionalSeconds}) {
        try {
            encodeBytes(infinite, Encoder{strategy}, {});
            ADD_FAILURE() << "infinite date written";
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.kind(), EncodingError::Case::nonFiniteNumber);
        }
    }
}

// ---- Building -----------------------------------------------------------------------------------

TEST(JSONObjectBuilderTests, BuildsInCallOrderAndReplacesInPlace) {
    const Encoder encoder{DateStrategy::millisecondsSince1970};
    ObjectBuilder builder(encoder);
    builder.set("z", std::string("first"))
        .setIfPresent("absent", std::optional<std::int32_t>())
        .setIfPresent("present", std::optional<std::int32_t>(4))
        .setOrNull("none", std::optional<std::string>())
        .set("when", Date::fromSecondsSince1970(1))
        .set("a", true)
        .set("z", std::string("second"));
    EXPECT_EQ(write(builder.take()), R"({"z":"second","present":4,"none":null,"when":1000,"a":true})");
    EXPECT_EQ(write(builder.take()), "{}");
}

} // namespace
} // namespace Platform::JSON
