// Parsing of what lpstat prints.
#include <gtest/gtest.h>

#include "printer_cups.h"

namespace {

using Names = std::vector<std::string>;

// parseLpstatE takes the first word of a line and skips blank ones. parseLpstatP needs "printer"
// followed by a name, so the bare "printer" line adds nothing.
TEST(Lpstat, QueueNames) {
  EXPECT_EQ(parseLpstatE("Kitchen\n\nBar_80mm extra words\n  \n"), (Names{"Kitchen", "Bar_80mm"}));
  EXPECT_EQ(parseLpstatE(""), Names{});
  EXPECT_EQ(parseLpstatP("printer Kitchen is idle.  enabled since Mon\n"
                         "\tAlerts: none\n"
                         "printer\n"
                         "scheduler is running\n"
                         "printer Bar disabled\n"),
            (Names{"Kitchen", "Bar"}));
}

// The line saying there is no default must not be mistaken for a queue name.
TEST(Lpstat, DefaultQueue) {
  EXPECT_EQ(parseLpstatD("system default destination: Kitchen\n"), "Kitchen");
  EXPECT_EQ(parseLpstatD("no system default destination\n"), "");
  EXPECT_EQ(parseLpstatD(""), "");
}

}  // namespace
