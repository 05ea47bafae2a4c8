#include "ObserverResilience/BenchJSON.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

// Members declared b before a, so the sorted output differs from the declaration order.
struct Sample {
    std::string b;
    std::string a;
    Platform::Date when;
    Platform::UUID id;
    std::optional<std::string> note;

    bool operator==(const Sample&) const = default;
};

} // namespace

template <>
struct Platform::JSON::Coding<Sample> {
    static Value encode(const Sample& sample, const Encoder& encoder) {
        return ObjectBuilder(encoder)
            .set("b", sample.b)
            .set("a", sample.a)
            .set("when", sample.when)
            .set("id", sample.id)
            .setIfPresent("note", sample.note)
            .take();
    }
    static Sample decode(const Node& node) {
        return {node.required<std::string>("b"), node.required<std::string>("a"), node.required<Date>("when"),
                node.required<UUID>("id"), node.optional<std::string>("note")};
    }
};

namespace {

namespace BenchJSON = ObserverResilience::BenchJSON;
using Platform::Date;

const Date newYear2024 = Date::fromSecondsSince1970(1704067200);
const Platform::UUID sampleID = *Platform::UUID::parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");

TEST(BenchJSONTest, CanonicalBytes) {
    const struct {
        const char* label;
        Sample sample;
        const char* expected;
    } cases[] = {
        {"whole milliseconds, absent field omitted", {"x", "a/b", newYear2024, sampleID, std::nullopt},
         R"({"a":"a/b","b":"x","id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","when":1704067200000})"},
        {"fraction of a millisecond kept, non-ASCII raw",
         {"x", "a/b", newYear2024.addingSeconds(0.00025), sampleID, "\xC3\xA9t\xC3\xA9"},
         R"({"a":"a/b","b":"x","id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","note":"été","when":1704067200000.25})"},
        {"before 1970", {"", "", Date::fromSecondsSince1970(-1.5), sampleID, std::nullopt},
         R"({"a":"","b":"","id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","when":-1500})"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const std::string bytes = BenchJSON::encode(entry.sample);
        EXPECT_EQ(bytes, entry.expected);
        EXPECT_EQ(BenchJSON::decode<Sample>(bytes), entry.sample);
    }
}

TEST(BenchJSONTest, SortsKeysAtEveryLevel) {
    Platform::JSON::Value inner = Platform::JSON::Value::object();
    inner["d"] = 1;
    inner["c"] = "e/f";
    Platform::JSON::Value document = Platform::JSON::Value::object();
    document["z"] = inner;
    document["y"] = Platform::JSON::Value::array({inner});
    EXPECT_EQ(BenchJSON::write(document), R"({"y":[{"c":"e/f","d":1}],"z":{"c":"e/f","d":1}})");
}

TEST(BenchJSONTest, DecodesMillisecondsAndEitherUUIDCase) {
    const Sample decoded = BenchJSON::decode<Sample>(
        R"({"when":1704067200000.25,"id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","b":"x","a":"y","extra":[1]})");
    EXPECT_EQ(decoded.when, newYear2024.addingSeconds(0.00025));
    EXPECT_EQ(decoded.id, sampleID);
    EXPECT_EQ(decoded.note, std::nullopt);

    EXPECT_EQ(BenchJSON::decode<Date>("1704067200000"), newYear2024);
    EXPECT_THROW(BenchJSON::decode<Sample>(R"({"a":"y","b":"x","id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8"})"),
                 Platform::JSON::DecodingError);
    EXPECT_THROW(BenchJSON::decode<Date>(R"("2024-01-01T00:00:00Z")"), Platform::JSON::DecodingError);
}

TEST(BenchJSONTest, PrettyOutputIsIndentedAndReadsBackEqual) {
    const Sample sample{"x", "a/b", newYear2024.addingSeconds(0.00025), sampleID, "note"};
    const std::string pretty = BenchJSON::encodePretty(sample);
    EXPECT_NE(pretty.find("\n  \"a\""), std::string::npos) << pretty;
    EXPECT_LT(pretty.find("\"a\""), pretty.find("\"b\""));
    EXPECT_NE(pretty.find("a/b"), std::string::npos);
    EXPECT_EQ(Platform::JSON::parse(pretty), Platform::JSON::parse(BenchJSON::encode(sample)));
    EXPECT_EQ(BenchJSON::decode<Sample>(pretty), sample);
}

TEST(BenchJSONTest, NonFiniteNumbersFailTheEncoding) {
    EXPECT_THROW(BenchJSON::encode(std::numeric_limits<double>::infinity()), Platform::JSON::EncodingError);
    EXPECT_THROW(BenchJSON::encode(Sample{"x", "y", Date::fromSecondsSince1970(std::nan("")), sampleID, {}}),
                 Platform::JSON::EncodingError);
}

} // namespace
