/*
 * Pins down the text form of values: Base64 for bytes, and JSON that keeps booleans, integers,
 * doubles and data distinct. Encoding and decoding are checked as a pair, then malformed or
 * oversized input is checked to give an empty result. The tests are independent and share no
 * state. Several expected strings are exact, so a change in the output format shows up here.
 */
#include "Platform/foundation/Base64.h"
#include "Platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tavelo::foundation;

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // The last pair needs "/" from the standard alphabet: the bits of FF FE split into 63, 63 and
    // 56, giving "//4=".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        const auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, RefusesMalformedText) {
    // "Zh==" has the right shape but is refused because "h" is 33, binary 100001, and its low four
    // bits belong to no byte. Accepting it would give "f" two spellings, "Zg==" and "Zh==".
    // Missing padding, whitespace and the URL alphabet are refused too.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm 9", "Zm9v=A==", "=Zm9", "Zm-_"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(JsonValue, KindsSurviveARoundTripThroughText) {
    // The dictionary with "$type" and "base64" looks just like encoded bytes; it must come back as
    // a dictionary and not as the byte "f". Infinities are included because JSON has no number for
    // them.
    const Value values[] = {
        Value(true),
        Value(false),
        Value(0),
        Value(1),
        Value(2.0),
        Value(-0.5),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<double>::infinity()),
        Value(-std::numeric_limits<double>::infinity()),
        Value("2.0"),
        Value(Data{0, 1, 255}),
        Value(Array{Value(1), Value(1.0), Value(true), Value("x")}),
        Value(Dictionary{{"$type", Value("data")}, {"base64", Value("Zg==")}}),
        Value(Dictionary{{"nested", Value(Dictionary{{"n", Value(Data{})}})}}),
    };
    for (const auto& value : values) {
        const std::string text = encodeValue(value);
        const auto back = decodeValue(text);
        ASSERT_TRUE(back) << text;
        // Compared separately from the value, so that 2.0 returning as the integer 2 fails here
        // whatever equality says about the two.
        EXPECT_EQ(back->type(), value.type()) << text;
        EXPECT_TRUE(*back == value) << text;
    }
    // NaN is unequal to itself, so it cannot go through the comparison loop.
    const auto nan = decodeValue(encodeValue(Value(std::nan(""))));
    ASSERT_TRUE(nan && nan->isReal());
    EXPECT_TRUE(std::isnan(*nan->asReal()));
}

TEST(JsonValue, IntegersAndDoublesStayApartInText) {
    EXPECT_EQ(encodeValue(Value(2)), "2");
    EXPECT_EQ(encodeValue(Value(2.0)), "2.0");
    EXPECT_TRUE(decodeValue("2")->isInteger());
    EXPECT_TRUE(decodeValue("2.0")->isReal());
    EXPECT_TRUE(decodeValue("true")->isBool());
}

TEST(JsonValue, KeysAreWrittenInSortedOrder) {
    const Value a(Dictionary{{"b", Value(1)}, {"a", Value(2)}, {"C", Value(3)}});
    // The order is by byte value, so upper-case "C" comes before "a". A fixed order makes equal
    // dictionaries produce equal text.
    EXPECT_EQ(encodeValue(a), R"({"C":3,"a":2,"b":1})");
    auto json = nlohmann::json::object();
    json["z"] = 1;
    json["m"] = 2;
    EXPECT_EQ(dumpJson(json), R"({"m":2,"z":1})");
}

TEST(JsonValue, RefusesWhatNoValueCanHold) {
    // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, and is refused rather than
    // rounded to a double. One null inside an array spoils the whole array, and an unknown "$type"
    // is an error, not an ordinary dictionary.
    for (const char* bad : {"null", "[1,null]", "18446744073709551615", R"({"$type":"data","base64":"Zh=="})",
                            R"({"$type":"data"})", R"({"$type":"color","value":1})", R"({"$type":"double","value":"x"})",
                            "{", "not json"})
        EXPECT_FALSE(decodeValue(bad)) << bad;
}

TEST(Json, BoundsLengthAndNesting) {
    // The text has 7 bytes, so the byte limit is inclusive.
    EXPECT_FALSE(parseJson("[1,2,3]", 6));
    EXPECT_TRUE(parseJson("[1,2,3]", 7));
    // 300 levels exceed the default depth but pass when the limit is exactly 300. The last case
    // also holds an escaped quote, which must not end the string during bracket counting.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(parseJson(deep));
    EXPECT_TRUE(parseJson(deep, kDefaultJsonByteLimit, 300));
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseJson("[\"" + std::string(300, '[') + "\\\"\"]"));
}

TEST(Json, TypedReadsKeepBooleansAndNumbersApart) {
    // "f" is 3.0 and reads as the integer 3 because nothing is lost. 1e300 is whole as well, but
    // lies outside the 64-bit range, so it gives no integer.
    const auto j = nlohmann::json::parse(R"({"b":true,"i":3,"f":3.0,"g":2.5,"s":"3","big":1e300})");
    EXPECT_EQ(jsonBool(j["b"]), true);
    EXPECT_FALSE(jsonBool(j["i"]));
    EXPECT_FALSE(jsonInteger(j["b"]));
    EXPECT_EQ(jsonInteger(j["i"]), 3);
    EXPECT_EQ(jsonInteger(j["f"]), 3);
    EXPECT_FALSE(jsonInteger(j["g"]));
    EXPECT_FALSE(jsonInteger(j["big"]));
    EXPECT_FALSE(jsonInteger(j["s"]));
    EXPECT_EQ(jsonReal(j["i"]), 3.0);
    EXPECT_FALSE(jsonReal(j["b"]));
    EXPECT_EQ(jsonString(j["s"]), "3");
}

TEST(Json, DumpingInvalidUtf8DoesNotThrow) {
    // The "b" is added separately because "\xffb" would be read as one longer hex escape. The bad
    // byte becomes U+FFFD, the bytes EF BF BD.
    nlohmann::json j = std::string("a\xff") + "b";
    EXPECT_EQ(dumpJson(j), "\"a\xEF\xBF\xBD" "b\"");
}
