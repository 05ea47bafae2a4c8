#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"

using Platform::Date;
using Platform::UUID;

// MARK: - Errors

TEST(ErrorTests, MessagesAndTypeNames) {
    const Platform::Error plain("Something broke.");
    EXPECT_EQ(plain.message(), "Something broke.");
    EXPECT_STREQ(plain.what(), "Something broke.");
    EXPECT_EQ(plain.typeName(), "Error");

    const Platform::CancellationError cancelled;
    EXPECT_EQ(cancelled.message(), "The operation was cancelled.");
    EXPECT_EQ(cancelled.typeName(), "CancellationError");

    const Platform::SystemError system("open", ENOENT);
    EXPECT_EQ(system.message(), "open failed: No such file or directory (errno 2)");
    EXPECT_EQ(system.typeName(), "SystemError");
    EXPECT_EQ(system.operation(), "open");
    EXPECT_EQ(system.code(), ENOENT);
}

TEST(ErrorTests, ThrowIfCancelledFollowsTheToken) {
    std::stop_source source;
    EXPECT_NO_THROW(Platform::throwIfCancelled(source.get_token()));
    EXPECT_NO_THROW(Platform::throwIfCancelled(std::stop_token{}));
    source.request_stop();
    EXPECT_THROW(Platform::throwIfCancelled(source.get_token()), Platform::CancellationError);
}

TEST(ErrorTests, DescribeErrorGivesTheTextOfAnyCaughtError) {
    EXPECT_EQ(Platform::describeError(std::make_exception_ptr(Platform::SystemError("open", ENOENT))),
              "open failed: No such file or directory (errno 2)");
    EXPECT_EQ(Platform::describeError(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    EXPECT_EQ(Platform::describeError(std::make_exception_ptr(42)), "unknown error");
}

// MARK: - UUID

TEST(UUIDTests, ParseAcceptsOnlyTheCanonicalShape) {
    const std::pair<const char*, bool> cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"e621E1f8-C36c-495A-93fC-0c247A3e6E5f", true},
        {"", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC0-C247A3E6E5F", false},
        {"E621E1F8_C36C_495A_93FC_0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5G", false},
        {"E621E1F8-C36C-495A-93FC-+C247A3E6E5F", false},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false},
        {" E621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F ", false},
    };
    for (const auto& [text, valid] : cases) {
        const auto parsed = UUID::parse(text);
        ASSERT_EQ(parsed.has_value(), valid) << text;
        if (valid) {
            EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        }
    }
}

TEST(UUIDTests, WritesBytesInOrderInBothCases) {
    UUID::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    const UUID uuid(bytes);
    EXPECT_EQ(uuid.uuidString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(uuid.lowercased(), "00112233-4455-6677-8899-aabbccddeeff");
    const auto characters = uuid.uuidCharacters();
    EXPECT_EQ(std::string(characters.begin(), characters.end()), uuid.uuidString());
    std::string appended = "id ";
    uuid.appendUUIDString(appended);
    EXPECT_EQ(appended, "id 00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(UUID::parse(uuid.uuidString()), uuid);
    EXPECT_EQ(UUID::parse(uuid.lowercased()), uuid);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTests, RandomIsVersion4WithTheStandardVariant) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 64; ++i) {
        const UUID uuid = UUID::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 0b10);
        EXPECT_EQ(uuid.uuidString()[14], '4');
        EXPECT_EQ(UUID::parse(uuid.uuidString()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

// MARK: - Date

TEST(DateTests, Conversions) {
    const Date newYear = Date::fromSecondsSince1970(1'704'067'200);
    EXPECT_EQ(newYear.millisecondsSince1970(), 1'704'067'200'000.0);
    EXPECT_EQ(Date::fromMillisecondsSince1970(1'704'067'200'250).secondsSince1970, 1'704'067'200.25);
    EXPECT_EQ(newYear.secondsSinceReferenceDate(), 725'760'000.0);
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(0).iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(newYear.addingSeconds(-86'400).iso8601(), "2023-12-31T00:00:00Z");
    EXPECT_TRUE(newYear.isFinite());
    EXPECT_FALSE(Date::fromSecondsSince1970(std::numeric_limits<double>::quiet_NaN()).isFinite());
    EXPECT_FALSE(Date::fromSecondsSince1970(std::numeric_limits<double>::infinity()).isFinite());
}

TEST(DateTests, FormatsUTCRoundedDown) {
    const std::tuple<double, bool, const char*> cases[] = {
        {1'704'067'200, false, "2024-01-01T00:00:00Z"},
        {1'704'067'200.25, true, "2024-01-01T00:00:00.250Z"},
        {1'704'067'200.9999, false, "2024-01-01T00:00:00Z"},
        {1'704'067'200.9999, true, "2024-01-01T00:00:00.999Z"},
        {0, true, "1970-01-01T00:00:00.000Z"},
        {-0.5, false, "1969-12-31T23:59:59Z"},
        {-0.5, true, "1969-12-31T23:59:59.500Z"},
        {-0.0001, true, "1969-12-31T23:59:59.999Z"},
        {1'709'210'096, false, "2024-02-29T12:34:56Z"},
        {951'782'400, false, "2000-02-29T00:00:00Z"},
        {-62'135'596'800, false, "0001-01-01T00:00:00Z"},
        {253'402'300'799.5, true, "9999-12-31T23:59:59.500Z"},
    };
    for (const auto& [seconds, fractional, expected] : cases) {
        EXPECT_EQ(Date::fromSecondsSince1970(seconds).iso8601(fractional), expected) << seconds;
    }
}

TEST(DateTests, MillisecondsSurviveTheDoubleRepresentation) {
    // 2183226373411 / 1000 * 1000 is 2183226373410.9998 in doubles; the text must still say .411.
    const Date date = Date::fromMillisecondsSince1970(2'183'226'373'411);
    EXPECT_EQ(date.iso8601(true), "2039-03-08T19:46:13.411Z");
    EXPECT_EQ(Date::parseISO8601(date.iso8601(true)), date);
}

TEST(DateTests, FormattingOutsideTheFourDigitYearsThrows) {
    for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), -62'135'596'801.0, 253'402'300'800.0}) {
        EXPECT_THROW((void)Date::fromSecondsSince1970(seconds).iso8601(), Platform::Error) << seconds;
    }
}

TEST(DateTests, ParsesValidInstants) {
    const std::pair<const char*, double> cases[] = {
        {"2024-01-01T00:00:00Z", 1'704'067'200},
        {"2024-01-01T00:00:00.250Z", 1'704'067'200.25},
        {"2024-01-01T00:00:00.5Z", 1'704'067'200.5},
        {"2024-01-01T00:00:00.123456789Z", 1'704'067'200.123456789},
        {"2024-01-01T01:30:00+01:30", 1'704'067'200},
        {"2023-12-31T19:00:00-05:00", 1'704'067'200},
        {"2024-02-29T12:34:56Z", 1'709'210'096},
        {"2000-02-29T00:00:00Z", 951'782'400},
        {"1969-12-31T23:59:59.500Z", -0.5},
        {"0001-01-01T00:00:00Z", -62'135'596'800},
        {"9999-12-31T23:59:59Z", 253'402'300'799},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = Date::parseISO8601(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_DOUBLE_EQ(parsed->secondsSince1970, expected) << text;
    }
}

TEST(DateTests, RefusesMalformedOrImpossibleInstants) {
    const char* const cases[] = {
        "",
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "0000-01-01T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T23:60:00Z",
        "2024-01-01T23:59:60Z",
        "2024-1-01T00:00:00Z",
        "2024-01-01 00:00:00Z",
        "2024-01-01t00:00:00z",
        "2024-01-01T00:00:00",
        "2024-01-01T00:00:00Z ",
        " 2024-01-01T00:00:00Z",
        "2024-01-01T00:00:00.Z",
        "2024-01-01T00:00:00.1234567890Z",
        "2024-01-01T00:00:00+0100",
        "2024-01-01T00:00:00+01",
        "2024-01-01T00:00:00+24:00",
        "2024-01-01T00:00:00+01:60",
        "2024-01-01T00:00:00+01:00Z",
        "+2024-01-01T00:00:00Z",
    };
    for (const char* text : cases) EXPECT_FALSE(Date::parseISO8601(text).has_value()) << text;
}

TEST(DateTests, FormatAndParseRoundTrip) {
    for (const double milliseconds : {1'704'067'200'000.0, 1'704'067'200'123.0, -500.0, 951'782'400'999.0}) {
        const Date date = Date::fromMillisecondsSince1970(milliseconds);
        EXPECT_EQ(Date::parseISO8601(date.iso8601(true)), date) << milliseconds;
    }
}

// MARK: - Clocks

TEST(ManualClockTests, MovesOnlyWhenTold) {
    Platform::ManualClock clock;
    EXPECT_EQ(clock.now(), Date::fromSecondsSince1970(1'704'067'200));
    EXPECT_EQ(clock.monotonicSeconds(), 1000);

    clock.advance(2.5);
    EXPECT_EQ(clock.now(), Date::fromSecondsSince1970(1'704'067'202.5));
    EXPECT_EQ(clock.monotonicSeconds(), 1002.5);

    // A wall-clock jump (back, here) leaves the monotonic reading alone.
    clock.setNow(Date::fromSecondsSince1970(100));
    EXPECT_EQ(clock.now(), Date::fromSecondsSince1970(100));
    EXPECT_EQ(clock.monotonicSeconds(), 1002.5);

    EXPECT_THROW(clock.advance(-1), std::invalid_argument);
    EXPECT_THROW(clock.advance(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_EQ(clock.now(), Date::fromSecondsSince1970(100));
    EXPECT_EQ(clock.monotonicSeconds(), 1002.5);
    EXPECT_EQ(clock.continuousSeconds(), 1002.5);
}

TEST(ManualClockTests, ASuspendMovesTheWallAndContinuousReadingsOnly) {
    Platform::ManualClock clock(Date::fromSecondsSince1970(0), 50);
    clock.advance(10);
    clock.suspend(3600);
    EXPECT_EQ(clock.now(), Date::fromSecondsSince1970(3610));
    EXPECT_EQ(clock.monotonicSeconds(), 60);
    EXPECT_EQ(clock.continuousSeconds(), 3660);

    // A queue's timers follow the monotonic reading, so they do not fire during the suspend.
    Platform::ManualMainQueue queue(clock);
    int fired = 0;
    queue.postAfter(5, [&] { ++fired; });
    clock.suspend(100);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 0);
    queue.advance(5);
    EXPECT_EQ(fired, 1);

    EXPECT_THROW(clock.suspend(-1), std::invalid_argument);
    EXPECT_EQ(clock.continuousSeconds(), 3765);
}

TEST(SystemClockTests, ReadsTheSystemTime) {
    const Platform::SystemClock clock;
    EXPECT_GT(clock.now().secondsSince1970, 1'704'067'200);
    const double first = clock.monotonicSeconds();
    EXPECT_GE(clock.monotonicSeconds(), first);
    // The continuous reading includes every suspend since boot, so it is never behind the other.
    const double continuous = clock.continuousSeconds();
    EXPECT_GE(continuous, first);
    EXPECT_GE(clock.continuousSeconds(), continuous);
}

// MARK: - Crypto

TEST(CryptoTests, SHA256KnownVectors) {
    EXPECT_EQ(Platform::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Platform::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Platform::hexLowercase(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(CryptoTests, IncrementalHashingEqualsOneShot) {
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Platform::SHA256Hasher hasher;
    hasher.update("");
    hasher.update(std::string_view(message).substr(0, 7));
    hasher.update(std::string_view(message).substr(7));
    EXPECT_EQ(hasher.finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_THROW(hasher.update("more"), Platform::Error);

    Platform::SHA256Hasher second;
    second.update(message);
    EXPECT_EQ(second.finish(), Platform::sha256(message));
}

TEST(CryptoTests, Base64StandardVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Platform::base64Encode(bytes), text);
        EXPECT_EQ(Platform::base64Decode(text), bytes) << text;
    }

    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<char>(i));
    EXPECT_EQ(Platform::base64Decode(Platform::base64Encode(everyByte)), everyByte);
}

TEST(CryptoTests, Base64DecodeRefusesAnythingNotCanonical) {
    const char* const refused[] = {
        "Zg",         // length not a multiple of 4
        "Zg=",        //
        "Zh==",       // non-zero bits under the padding
        "Zm9=",       //
        "Zg=A",       // '=' before the end
        "=Zg=",       //
        "Z===",       // three padding characters
        "====",       //
        "Zg==Zg==",   // padding in the middle
        "Zm9v\n",     // white space
        "Zm 9",       //
        "Zm-_",       // URL-safe alphabet
        "Zm9\xc3\xa9", // non-ASCII
    };
    for (const char* text : refused) EXPECT_FALSE(Platform::base64Decode(text).has_value()) << text;
}

TEST(CryptoTests, RandomBytes) {
    EXPECT_EQ(Platform::randomBytes(0), "");
    const std::string first = Platform::randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, Platform::randomBytes(32));
}
