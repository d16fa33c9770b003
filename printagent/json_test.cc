// JSON writing and reading as the agent does it, and base64 decoding.
#include <gtest/gtest.h>

#include "base64.h"
#include "json_read.h"
#include "json_write.h"

namespace {

TEST(JsonWrite, EscapesLikeGo) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"caf\xc3\xa9 \xe2\x82\xb9", "\"caf\xc3\xa9 \xe2\x82\xb9\""},  // valid UTF-8 stays
      {"a\xffz", "\"a\\ufffdz\""},                                  // invalid byte
      {"\xc3", "\"\\ufffd\""},                                      // cut sequence
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonWrite, MapsSortedRecordsInOrderCompactAndIndented) {
  nlohmann::json m = {{"status", "printed"}, {"error", ""}, {"b", {1, 2}}, {"n", nullptr}};
  EXPECT_EQ(writeJSON(m), R"({"b":[1,2],"error":"","n":null,"status":"printed"})");
  nlohmann::ordered_json o;
  o["z"] = true;
  o["a"] = nlohmann::ordered_json::array();
  o["e"] = nlohmann::ordered_json::object();
  EXPECT_EQ(writeJSON(o), R"({"z":true,"a":[],"e":{}})");
  EXPECT_EQ(writeJSONIndent(o, "  "), "{\n  \"z\": true,\n  \"a\": [],\n  \"e\": {}\n}");
}

TEST(JsonRead, CaseInsensitiveMembersTypeErrorsAndNull) {
  auto doc = parseJSON(R"({"Station_ID": 4, "NAME": "x", "flag": null, "num": "7", "extra": [1]})");
  ASSERT_TRUE(doc.ok());
  JsonObjectReader r{doc.value, "Rec", nullptr};
  int64_t id = 0, num = 9;
  std::string name;
  bool flag = true;
  r.integer("station_id", id);
  r.text("name", name);
  r.boolean("flag", flag);
  r.integer("num", num);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(name, "x");
  EXPECT_TRUE(flag);  // null leaves it
  EXPECT_EQ(num, 9);  // wrong type leaves it, and is reported
  EXPECT_EQ(errorText(r.err), "json: member num of Rec is string, not a whole number");
  EXPECT_FALSE(parseJSON("<html>").ok());

  // A stray byte in a text is replaced, not fatal to the document.
  doc = parseJSON("{\"store\":\"Caf\xe9\"}");
  ASSERT_TRUE(doc.ok()) << errorText(doc.err);
  EXPECT_EQ(doc.value["store"], "Caf\xef\xbf\xbd");
}

TEST(JsonRead, UnpairedSurrogateEscapesBecomeReplacement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"("\ud83d")", "\xEF\xBF\xBD"},                          // a preview cut inside an emoji
      {R"("\udE00 tail")", "\xEF\xBF\xBD tail"},                // a low half alone
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},                  // a high half before a plain escape
      {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},                // a proper pair stays
      {R"("\\ud83d")", "\\ud83d"},                              // an escaped backslash, then text
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // lone high, then a pair
  };
  for (const Case& c : cases) {
    Result<nlohmann::json> doc = parseJSON(c.in);
    ASSERT_TRUE(doc.ok()) << c.in << ": " << errorText(doc.err);
    EXPECT_EQ(doc.value.get<std::string>(), c.out) << c.in;
  }
}

TEST(JsonRead, NestingAndSizeLimits) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto numbers = [](size_t count) {
    std::string s = "[0";
    for (size_t i = 1; i < count; i++) s += ",0";
    return s + "]";
  };
  struct Case {
    std::string in, err;  // err: "" when it reads
  };
  const Case cases[] = {
      {nested(kMaxJSONDepth), ""},
      {nested(kMaxJSONDepth + 1), "json: nested deeper than 32"},
      {"{\"a\":" + nested(kMaxJSONDepth - 1) + "}", ""},
      {"[\"" + std::string(100, '[') + "\"]", ""},  // brackets in a text do not count
      {numbers(kMaxJSONValues), ""},  // the array and its commas count
      {numbers(kMaxJSONValues + 1), "json: more than 65536 values"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(parseJSON(c.in).err), c.err.empty() ? "<nil>" : c.err) << c.in.substr(0, 60);
  }
}

TEST(Base64, StandardDecoding) {
  struct Case {
    std::string in;
    std::string out;  // expected bytes when err is empty
    std::string err;
  };
  const Case cases[] = {
      {"", "", ""},
      {"G0BIaQo=", "\x1b@Hi\n", ""},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4), ""},
      {"SGk=\r\n", "Hi", ""},
      {"SG\nk=", "Hi", ""},
      {"SGk", "", "illegal base64 data at input byte 0"},
      {"SGk*", "", "illegal base64 data at input byte 3"},
      {"not base64!", "", "illegal base64 data at input byte 3"},
      {"S===", "", "illegal base64 data at input byte 1"},
      {"SG==x", "", "illegal base64 data at input byte 4"},
      {"SG=", "", "illegal base64 data at input byte 3"},
      {"SGk-", "", "illegal base64 data at input byte 3"},  // URL alphabet is not standard
  };
  for (const Case& c : cases) {
    Result<std::string> r = decodeBase64(c.in);
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << c.in << ": " << errorText(r.err);
      EXPECT_EQ(r.value, c.out) << c.in;
    } else {
      EXPECT_EQ(errorText(r.err), c.err) << c.in;
    }
  }
}

}  // namespace
