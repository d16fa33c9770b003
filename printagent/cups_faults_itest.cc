// What the agent does when CUPS cannot print: a private cupsd whose usb
// backend behaves as a USB receipt printer can (unplugged, out of paper, a
// failed write), switched by files in its output folder.
#include <algorithm>

#include <gtest/gtest.h>

#include "cups_lib.h"
#include "files.h"
#include "log.h"
#include "printer.h"
#include "printer_cups.h"
#include "private_cups.h"
#include "process.h"
#include "usb_printers.h"
#include "wait.h"

namespace {

// The backend announces this URI and the queues are created with it, so both must stay the same
// text.
const std::string kUri = "usb://EPSON/TM-T20II?serial=K0001";

std::string usbBackend() {
  // The argument has the form of a CUPS backend's device listing: class, URI, make and model,
  // description, device ID and location.
  return standInUsbBackend("direct " + kUri + " \"EPSON TM-T20II\" \"EPSON TM-T20II\" \"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;\" \"\"");
}

// GoogleTest builds a new fixture for each test, so every test starts with its own cupsd, and no
// queue or printed text carries over.
struct CupsFaults : ::testing::Test {
  std::unique_ptr<PrivateCups> cups;
  void SetUp() override {
    cups = std::make_unique<PrivateCups>(PrivateCupsOptions{{{"usb", usbBackend()}}});
    // A fatal failure in SetUp keeps the test body from running without a server.
    ASSERT_TRUE(cups->running()) << cups->error;
  }
  std::string control(const std::string& name) { return cups->backendOutput() + "/" + name; }
  // The presence of the file is the switch; its content is empty.
  void set(const std::string& name) { writeFile(control(name), ""); }
  void clear(const std::string& name) { std::remove(control(name).c_str()); }
  // The text builds up over a whole test, so later checks expect the earlier receipts in front.
  std::string received() { return readFile(control("received")); }
  // lpstat prints one line per job. After trimming, an empty text means no job and a text without
  // a line break means exactly one.
  std::string jobsLeft(const std::string& queue) { return trimSpace(processOutput({"lpstat", "-o", queue}).value); }
  void addQueue(const std::string& name, const std::string& policy) {
    // After -p, the option -E enables the queue and lets it accept jobs; placed before, it would
    // ask for encryption. A failure here returns from this helper only, not from the calling test.
    ASSERT_EQ(processRun({"lpadmin", "-p", name, "-E", "-v", kUri, "-o", "printer-error-policy=" + policy}), nullptr);
  }
  std::string errorPolicy(const std::string& queue) {
    const CupsLib& c = cupsLib();
    CupsConnection http = connectCups();
    ipp_t* req = c.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, cupsPrinterUri(queue).c_str());
    // cupsDoRequest frees the request itself, so req must not be deleted or used after this call.
    CupsIpp resp(c.cupsDoRequest(http.get(), req, "/"));
    return resp ? cupsText(resp.get(), "printer-error-policy") : "";
  }
};

Printer queuePrinter(const std::string& queue) {
  Printer p;
  p.type = "usb";
  // For a system queue the address holds the queue's name, not the device URI.
  p.address = queue;
  return p;
}

TEST_F(CupsFaults, AStoppedQueueIsResumedAndTheAgentsOwnQueuesNeverStop) {
  // CUPS's upstream default: one failed write stops the queue for every later receipt.
  addQueue("Office", "stop-printer");
  set("fail");
  EXPECT_EQ(errorText(sendToSystemPrinter("Office", "one").err),
            "printer queue Office is stopped: Unable to send data to printer.");
  clear("fail");
  // The printer works again by now, yet the queue stays stopped until someone resumes it.
  EXPECT_EQ(errorText(sendToSystemPrinter("Office", "two").err),
            "printer queue Office is stopped: Unable to send data to printer.");
  ProgramRun resume = runProgram(KASSORA_AGENT_BIN, {"--resume-queue", "Office"});
  EXPECT_EQ(resume.status, 0) << resume.out << resume.err;
  EXPECT_EQ(resume.out, "OK: printer queue Office resumed: enabled and accepting jobs\n");
  ASSERT_EQ(sendToSystemPrinter("Office", "three").err, nullptr);
  // Only "three" arrives: the failed "one" and "two" must not print late when the queue resumes.
  EXPECT_EQ(received(), "three");
  ProgramRun missing = runProgram(KASSORA_AGENT_BIN, {"--resume-queue", "Gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("printer queue Gone does not exist"), std::string::npos) << missing.out;

  // A queue the agent makes aborts the failed job and takes the next one.
  Result<std::string> made = createRawQueue(kUri);
  ASSERT_EQ(made.err, nullptr);
  // With abort-job CUPS drops the failed job and keeps the queue running, so no resume is needed
  // before "five".
  EXPECT_EQ(errorPolicy(made.value), "abort-job");
  set("fail");
  EXPECT_EQ(errorText(sendToSystemPrinter(made.value, "four").err),
            "printer queue " + made.value + ": job aborted: Unable to send data to printer.");
  clear("fail");
  ASSERT_EQ(sendToSystemPrinter(made.value, "five").err, nullptr);
  EXPECT_EQ(received(), "threefive");
}

TEST_F(CupsFaults, ARetryPolicyAfterAFailedWriteFailsAtOnceWithTheReason) {
  // Under retry-job CUPS keeps a failed job to try again later.
  addQueue("Retry", "retry-job");
  set("fail");
  EXPECT_EQ(errorText(sendToSystemPrinter("Retry", "x").err),
            "printer queue Retry: job held by CUPS after an error: Unable to send data to printer.");
  // The job must be gone, or it could still print after the receipt was reported as failed.
  EXPECT_EQ(jobsLeft("Retry"), "");
}

TEST_F(CupsFaults, APrinterThatNeedsAPersonHoldsTheJobInItsQueue) {
  addQueue("Till", "abort-job");
  struct Case {
    // The switch name doubles as the receipt's text, so the output shows which case printed.
    const char* control;
    PrinterState state;
    std::string error;
  } cases[] = {
      {"unplugged", PrinterState::Offline,
       "printer queue Till: the printer is not connected, switched off or offline: Waiting for printer to become "
       "available."},
      {"paper-out", PrinterState::PaperOut,
       "printer queue Till: the printer is out of paper: Out of paper. (media-empty-error)"},
  };
  std::string printed;
  for (const Case& c : cases) {
    set(c.control);
    // The memory carries the held job from one sendRaw call to the next; a new one for each call
    // would lose track of it.
    PrinterMemory memory;
    // The last argument allows holding. The test page further down leaves it out and fails at
    // once.
    PrintOutcome held = sendRaw(c.control, queuePrinter("Till"), &memory, {}, true);
    EXPECT_EQ(errorText(held.err), c.error);
    EXPECT_TRUE(held.waitsInQueue);
    // Sent means handed to CUPS here, not printed: the job still waits in the queue.
    EXPECT_TRUE(held.sent);
    EXPECT_EQ(held.state, c.state);
    // Asked again, it follows the same job: nothing is handed to CUPS twice.
    PrintOutcome again = sendRaw(c.control, queuePrinter("Till"), &memory, {}, true);
    EXPECT_TRUE(again.waitsInQueue) << errorText(again.err);
    std::string waiting = jobsLeft("Till");
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), '\n'), 0) << waiting;  // one job
    EXPECT_NE(waiting, "");
    clear(c.control);
    // CUPS prints it once the printer is back; the lane asks every few seconds meanwhile.
    PrintOutcome done;
    // Each try stores its outcome in done, so the checks below see the one that ended the wait.
    EXPECT_TRUE(waitUntil([&] { return !(done = sendRaw(c.control, queuePrinter("Till"), &memory, {}, true)).waitsInQueue; }));
    EXPECT_EQ(done.err, nullptr) << errorText(done.err);
    EXPECT_TRUE(done.confirmed);
    EXPECT_EQ(memory.heldCupsJob, 0);
    printed += c.control;
    // The first round expects "unplugged", the second "unpluggedpaper-out": each receipt once,
    // despite the repeated calls.
    EXPECT_EQ(received(), printed);
  }

  // Discarded or held too long: the job goes from the queue and never prints.
  set("unplugged");
  PrinterMemory memory;
  EXPECT_TRUE(sendRaw("discarded", queuePrinter("Till"), &memory, {}, true).waitsInQueue);
  // Releasing must cancel the job in CUPS as well, or it would print once the printer is back.
  releaseHeldJob(memory);
  EXPECT_EQ(jobsLeft("Till"), "");
  // A test page is not held: it fails at once with the reason.
  PrintOutcome test = sendRaw("test", queuePrinter("Till"), &memory);
  EXPECT_EQ(errorText(test.err),
            "printer queue Till: the printer is not connected, switched off or offline: Waiting for printer to "
            "become available.");
  EXPECT_FALSE(test.waitsInQueue);
  EXPECT_EQ(jobsLeft("Till"), "");
  clear("unplugged");
  ASSERT_EQ(sendToSystemPrinter("Till", "after").err, nullptr);
  // Neither "discarded" nor "test" appears, although the printer is connected again.
  EXPECT_EQ(received(), printed + "after");
}

TEST_F(CupsFaults, ARemovedQueueIsNamed) {
  addQueue("EPSON_TM-T20II", "abort-job");
  // The queue is deleted after it was set up, so the error has to tell the user to set it up
  // again.
  ASSERT_EQ(processRun({"lpadmin", "-x", "EPSON_TM-T20II"}), nullptr);
  EXPECT_EQ(errorText(sendToSystemPrinter("EPSON_TM-T20II", "x").err),
            "printer queue EPSON_TM-T20II no longer exists on this PC: set it up again");
}

}  // namespace
