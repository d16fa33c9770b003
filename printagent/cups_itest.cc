// CUPS output and discovery through the real lp and lpstat and a private
// cupsd.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "files.h"
#include "log.h"
#include "printer.h"
#include "printer_cups.h"
#include "private_cups.h"
#include "process.h"
#include "tcp_printer.h"

namespace {

// Holds TMPDIR on its own scratch folder while it lives, so empty() shows whether the code under
// test left a temporary file behind. The destructor body runs before `dir` is destroyed, so TMPDIR
// never names a folder that is already gone.
struct TmpDirEnv {
  ScratchDir dir;
  TmpDirEnv() { ::setenv("TMPDIR", dir.path.c_str(), 1); }
  ~TmpDirEnv() { ::unsetenv("TMPDIR"); }
  bool empty() const { return std::filesystem::is_empty(dir.path); }
};

TEST(Cups, RawQueueGetsTheExactBytesAndNoTemporaryFileStays) {
  PrivateCups cups;
  ASSERT_TRUE(cups.running()) << cups.error;
  TcpPrinter device;
  ASSERT_EQ(cups.addRawQueue("Kitchen", device.port), "");
  // Set up only after the daemon and the queue, so that empty() judges the printing alone.
  TmpDirEnv tmp;

  // The length is given because the data holds a NUL as its 11th byte: without it the string would
  // end after "Total", at 10 of the 17 bytes.
  std::string data("\x1b@\x1b!\x30Total\x00\xff\n\x1dV\x41\x03", 17);
  ASSERT_EQ(sendToSystemPrinter("Kitchen", data).err, nullptr);
  ASSERT_TRUE(device.waitJobs(1, std::chrono::seconds(60)));
  EXPECT_EQ(device.received()[0], data);
  EXPECT_TRUE(tmp.empty());

  // The same queue through the job's printer record.
  Printer usb;
  usb.type = "usb";
  usb.address = "Kitchen";
  // The listener counts jobs from its start, so this one is number 2 and sits at index 1.
  ASSERT_EQ(sendRaw("second", usb).err, nullptr);
  ASSERT_TRUE(device.waitJobs(2, std::chrono::seconds(60)));
  EXPECT_EQ(device.received()[1], "second");

  Error err = sendToSystemPrinter("No Such Queue", "x").err;
  EXPECT_EQ(errorText(err), "printer queue No Such Queue no longer exists on this PC: set it up again");
  EXPECT_TRUE(tmp.empty());
}

TEST(Cups, ListingAndDefaultQueue) {
  PrivateCups cups;
  ASSERT_TRUE(cups.running()) << cups.error;
  EXPECT_EQ(listSystemPrinters(), std::vector<std::string>{});
  EXPECT_EQ(defaultSystemPrinter(), "");
  TcpPrinter device;
  ASSERT_EQ(cups.addRawQueue("Kitchen", device.port), "");
  ASSERT_EQ(cups.addRawQueue("Bar_58", device.port), "");
  ASSERT_EQ(processRun({"lpadmin", "-d", "Kitchen"}), nullptr);
  std::vector<std::string> queues = listSystemPrinters();
  // Sorted so that the check does not depend on the order in which the queues are listed.
  std::sort(queues.begin(), queues.end());
  EXPECT_EQ(queues, (std::vector<std::string>{"Bar_58", "Kitchen"}));
  EXPECT_EQ(defaultSystemPrinter(), "Kitchen");
}

TEST(Cups, JobsThatCannotPrintFailAndAreCanceled) {
  PrivateCups cups;
  ASSERT_TRUE(cups.running()) << cups.error;
  TcpPrinter device;
  ASSERT_EQ(cups.addRawQueue("Counter", device.port), "");
  ASSERT_EQ(cups.addRawQueue("Closed", device.port), "");
  LoopbackPort unplugged = bindLoopbackPort(false);  // held: refuses, and no other test takes it
  ASSERT_EQ(cups.addRawQueue("Unplugged", unplugged.port), "");
  // A disabled queue still accepts jobs, so lp succeeds and the error comes from following the
  // job. A rejecting queue makes lp itself fail, hence the "lp: exit status 1" text below.
  ASSERT_EQ(processRun({"cupsdisable", "-r", "Paper jam", "Counter"}), nullptr);
  ASSERT_EQ(processRun({"cupsreject", "-r", "Closed for the day", "Closed"}), nullptr);
  TmpDirEnv tmp;
  CupsFollowLimits limits;
  // Shorter than the default 10 s connecting limit, so Unplugged can only give its expected text
  // through CUPS's message, not by running out that limit.
  limits.deadline = std::chrono::seconds(3);
  struct Case {
    std::string queue, error;
  };
  const Case cases[] = {
      {"Counter", "printer queue Counter is stopped: Paper jam"},
      {"Closed", "lp: exit status 1: lp: Destination \"Closed\" is not accepting jobs."},
      // CUPS's own reason, at once, not a bare time-out.
      {"Unplugged",
       "printer queue Unplugged: the printer is not connected, switched off or offline: The printer may not exist "
       "or is unavailable at this time."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(sendToSystemPrinter(c.queue, "receipt", limits).err), c.error);
    // Nothing is left in CUPS to print later behind the failed report.
    Result<std::string> left = processOutput({"lpstat", "-o", c.queue});
    EXPECT_EQ(trimSpace(left.value), "") << c.queue;
  }
  // Enabling the queue would release a "receipt" job still waiting in it. Counter and Closed share
  // one device, so receiving exactly "after" shows that neither let its failed job through.
  ASSERT_EQ(processRun({"cupsenable", "Counter"}), nullptr);
  ASSERT_EQ(sendToSystemPrinter("Counter", "after", CupsFollowLimits{}).err, nullptr);
  ASSERT_TRUE(device.waitJobs(1, std::chrono::seconds(60)));
  EXPECT_EQ(device.received(), std::vector<std::string>{"after"});
  EXPECT_TRUE(tmp.empty());
}

TEST(Cups, MissingToolsGiveEmptyListingsAndAnLpError) {
  ScratchDir empty;
  // Copied into a string, as the pointer from getenv may not outlive the setenv that follows.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path.c_str(), 1);
  TmpDirEnv tmp;
  // The results are kept in locals and checked once PATH is back.
  std::vector<std::string> queues = listSystemPrinters();
  std::string def = defaultSystemPrinter();
  Error err = sendToSystemPrinter("Kitchen", "x").err;
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(queues.empty());
  EXPECT_EQ(def, "");
  EXPECT_EQ(errorText(err), "lp: exec: \"lp\": executable file not found in $PATH: ");
  EXPECT_TRUE(tmp.empty());
}

}  // namespace
