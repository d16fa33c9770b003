/*
 * Follows a page's call into the shell by calling the bridge functions directly: a relay message
 * is parsed into command, arguments, origin, key, document and call number, a permission check
 * weighs window, embedded page and command name, and the arguments are decoded into a BridgeCall.
 * The command table drives the permission test, so a new entry is checked there at once, while the
 * list of names has to be extended by hand. Several refusal texts are compared whole, so rewording
 * one fails here. The tests share no state and may run in any order.
 */
#include "bridge_call.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BridgeCall, OnlyThePrinterWindowWithAnEmbeddedPageMayCallTheSevenCommands) {
  for (const BridgeCommand& entry : bridge_command_table()) {
    std::string_view command = entry.name;
    EXPECT_TRUE(command_allowed("printer", true, command)) << command;
    EXPECT_FALSE(command_allowed("printer", false, command)) << command;
    EXPECT_FALSE(command_allowed("main", true, command)) << command;
    EXPECT_FALSE(command_allowed("main", false, command)) << command;
    // The window name is matched with its case: "Printer" is refused where "printer" passes.
    EXPECT_FALSE(command_allowed("Printer", true, command)) << command;
  }
  // Near misses show that the name must match whole and exactly: another ending, other capitals,
  // an empty name and a trailing space are all refused.
  for (const char* other : {"printer_foo", "Printer_Status", "", "open_external", "printer_status "})
    EXPECT_FALSE(command_allowed("printer", true, other)) << other;
  EXPECT_EQ(acl_refusal("printer_status"), "Command printer_status not allowed by ACL");
}

TEST(BridgeCall, EveryCommandOfTheTableDecodesAndRuns) {
  std::vector<std::string_view> names;
  for (const BridgeCommand& entry : bridge_command_table()) {
    names.push_back(entry.name);
    EXPECT_TRUE(entry.decode && entry.run) << entry.name;
  }
  // The vectors are compared element by element, so the order of the table counts as well as its
  // names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"printer_status", "printer_list", "printer_pair", "printer_add",
                                                  "printer_restart", "printer_test", "printer_close",
                                                  "printer_report", "printer_connection", "printer_check_address",
                                                  "printer_stop_auto", "printer_start_auto", "printer_support_report",
                                                  "printer_recent", "printer_print_held", "printer_discard_held",
                                                  "printer_find", "printer_rename", "printer_resume_queue"}));
  EXPECT_EQ(find_bridge_command("printer_foo"), nullptr);
  // An unknown command gets the same wording as one the permission check refuses, so the answer
  // does not tell the two apart.
  EXPECT_EQ(decode_call("printer_foo", nlohmann::json::object()).error(), "Command printer_foo not allowed by ACL");
}

TEST(BridgeCall, DecodesArgumentsByKey) {
  // The key "extra" belongs to no argument and is ignored. The password must keep its outer
  // spaces, since trimming would change it.
  Result<BridgeCall> pair = decode_call(
      "printer_pair", nlohmann::json::parse(R"({"user":"admin","password":" p w ","station":"Till 1","extra":1})"));
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair.value().user, "admin");
  EXPECT_EQ(pair.value().password, " p w ");
  EXPECT_EQ(pair.value().station, "Till 1");

  Result<BridgeCall> add = decode_call("printer_add", nlohmann::json::parse(R"({"kind":"lan","target":"127.0.0.1","paper":80})"));
  ASSERT_TRUE(add.ok()) << add.error();
  EXPECT_EQ(add.value().paper, 80u);
  // A name left out decodes as empty, but one that is present must be a string: the 7 further down
  // is refused, not converted. printer_rename, in contrast, requires its name.
  EXPECT_EQ(add.value().name, "");
  Result<BridgeCall> named =
      decode_call("printer_add", nlohmann::json::parse(R"({"kind":"lan","target":"10.77.0.10:9100","paper":80,"name":"Counter"})"));
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named.value().name, "Counter");
  EXPECT_FALSE(decode_call("printer_add", nlohmann::json::parse(R"({"kind":"lan","target":"t","paper":80,"name":7})")).ok());
  Result<BridgeCall> rename = decode_call("printer_rename", nlohmann::json::parse(R"({"printer":"7","name":"Kitchen"})"));
  ASSERT_TRUE(rename.ok()) << rename.error();
  EXPECT_EQ(rename.value().name, "Kitchen");
  EXPECT_FALSE(decode_call("printer_rename", nlohmann::json::parse(R"({"printer":"7"})")).ok());

  Result<BridgeCall> check = decode_call("printer_check_address", nlohmann::json::parse(R"({"target":"127.0.0.1:9"})"));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check.value().target, "127.0.0.1:9");
  EXPECT_FALSE(decode_call("printer_check_address", nlohmann::json::object()).ok());

  Result<BridgeCall> stop = decode_call("printer_stop_auto", nlohmann::json::parse(R"({"printer":"7"})"));
  ASSERT_TRUE(stop.ok()) << stop.error();
  EXPECT_EQ(stop.value().printer, "7");
  // The printer id is text. The number 7 is refused although "7" is accepted.
  EXPECT_FALSE(decode_call("printer_stop_auto", nlohmann::json::parse(R"({"printer":7})")).ok());

  for (const char* plain : {"printer_status", "printer_close", "printer_report"})
    EXPECT_TRUE(decode_call(plain, nlohmann::json::object()).ok()) << plain;
}

TEST(BridgeCall, RefusesMissingOrMistypedArguments) {
  // Each row pairs arguments with the full error. A null argument value counts as an object
  // without keys, so the first required key, user, is the one reported.
  const std::pair<const char*, const char*> pair_cases[] = {
      {R"({"user":"a","password":"b"})",
       "invalid args `station` for command `printer_pair`: command printer_pair missing required key station"},
      {R"({"user":"a","password":"b","station":7})",
       "invalid args `station` for command `printer_pair`: invalid type: integer `7`, expected a string"},
      {R"(null)", "invalid args `user` for command `printer_pair`: command printer_pair missing required key user"},
  };
  for (const auto& [args, error] : pair_cases) {
    Result<BridgeCall> decoded = decode_call("printer_pair", nlohmann::json::parse(args));
    EXPECT_FALSE(decoded.ok()) << args;
    EXPECT_EQ(decoded.error(), error) << args;
  }
  // Paper is an unsigned 32-bit integer. 4294967296 is 2^32, one past the largest value, and 80.0
  // is refused although it is whole, because JSON parsing keeps it as a floating-point number.
  const char* bad_papers[] = {R"("80")", "80.5", "80.0", "-1", "4294967296", "true", "null"};
  for (const char* paper : bad_papers) {
    Result<BridgeCall> decoded = decode_call(
        "printer_add", nlohmann::json::parse(std::string(R"({"kind":"lan","target":"t","paper":)") + paper + "}"));
    EXPECT_FALSE(decoded.ok()) << paper;
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // text may vary with the bad value.
    EXPECT_EQ(decoded.error().rfind("invalid args `paper` for command `printer_add`: invalid ", 0), 0u) << decoded.error();
  }
  // 2^32 - 1 is the largest value that still fits.
  EXPECT_TRUE(decode_call("printer_add", nlohmann::json::parse(R"({"kind":"lan","target":"t","paper":4294967295})")).ok());
}

TEST(BridgeCall, ParsesOnlyWellFormedRelayMessages) {
  std::optional<BridgeMessage> message = parse_bridge_message(
      R"({"cmd":"printer_status","args":{"a":1},"origin":"kassora://localhost","key":"k","doc":"d1","call":7})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "printer_status");
  EXPECT_EQ(message->args["a"], 1);
  EXPECT_EQ(message->origin, "kassora://localhost");
  EXPECT_EQ(message->key, "k");
  EXPECT_EQ(message->document, "d1");
  EXPECT_EQ(message->call, 7);
  EXPECT_FALSE(message->args_too_deep);
  EXPECT_TRUE(parse_bridge_message(R"({"cmd":"x","origin":"o","key":"k","doc":"d","call":1})"));  // args may be left out
  // The relay fields are required and typed: the objects in this list lack the key, carry a number
  // as cmd, lack the doc, or carry the call as a string. Valid JSON that is not an object, such as
  // [], is refused too.
  for (const char* bad : {"", "not json", "[]", R"({"cmd":"x","origin":"o","doc":"d","call":1})",
                          R"({"cmd":1,"origin":"o","key":"k","doc":"d","call":1})",
                          R"({"cmd":"x","origin":"o","key":"k","call":1})",
                          R"({"cmd":"x","origin":"o","key":"k","doc":"d","call":"1"})"})
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
}

// JSON.stringify writes a lone surrogate of the page's string as an escape;
// the message must still be read, with U+FFFD in its place.
TEST(BridgeCall, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("\ud800")", R"("\ufffd")"},
      {R"("a\uDC00b")", R"("a\ufffdb")"},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a pair stays
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},  // reversed is no pair
      {R"("\\ud800")", R"("\\ud800")"},            // an escaped backslash, then text
      {R"("\ud80")", R"("\ud80")"},                // malformed: left for the parser to refuse
      {R"("\u00e9 \n")", R"("\u00e9 \n")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_lone_surrogate_escapes(in), out) << in;

  std::optional<BridgeMessage> message = parse_bridge_message(
      R"({"cmd":"printer_pair","args":{"user":"a\ud800"},"origin":"o","key":"k","doc":"d","call":1})");
  ASSERT_TRUE(message);
  // The three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(message->args["user"], "a\xEF\xBF\xBD");
}

TEST(BridgeCall, ArgumentsNestedTooDeepAreNotRead) {
  auto nested = [](int levels) {
    return std::string(R"({"cmd":"printer_status","origin":"o","key":"k","doc":"d","call":1,"args":)") +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The message object is itself one level, so the arrays may use one less than the limit: with a
  // limit of 32, 31 arrays pass and 32 are too deep.
  std::optional<BridgeMessage> deepest_allowed = parse_bridge_message(nested(kMaxBridgeDepth - 1));
  ASSERT_TRUE(deepest_allowed);
  EXPECT_FALSE(deepest_allowed->args_too_deep);
  for (int levels : {kMaxBridgeDepth, 100000}) {
    std::optional<BridgeMessage> message = parse_bridge_message(nested(levels));
    ASSERT_TRUE(message) << levels;
    // Arguments nested too deep do not void the message: it is still returned, flagged and with
    // its key readable, so the caller can refuse that call by name.
    EXPECT_TRUE(message->args_too_deep) << levels;
    EXPECT_EQ(message->key, "k");
  }
  EXPECT_EQ(too_deep_refusal("printer_add"),
            "invalid args `args` for command `printer_add`: nested deeper than 32 levels");
}

TEST(BridgeCall, KeyIsSixteenFreshRandomBytes) {
  // Two hex digits a byte make 32 characters for 16 bytes. Two equal draws would mean that the key
  // is not drawn afresh.
  std::string first = draw_bridge_key(), second = draw_bridge_key();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}
