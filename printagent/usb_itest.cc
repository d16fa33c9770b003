// USB printers through a private cupsd whose usb backend is a script: it
// reports a receipt printer and an office printer, and writes what a job
// sends it to a file. The real agent lists them, sets one up and registers it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "config.h"
#include "device_identity.h"
#include "files.h"
#include "log.h"
#include "printer_cups.h"
#include "private_cups.h"
#include "process.h"
#include "scripted_pos.h"
#include "tcp_printer.h"

namespace {

const std::string kAgent = KASSORA_AGENT_BIN;
const std::string kReceiptUri = "usb://EPSON/TM-T20II?serial=K0001";
const std::string kOfficeUri = "usb://HP/LaserJet%20P1102?serial=H0001";

// The office printer comes first, as discovery may find it: the listing puts
// the receipt printer first. Both lines go out in one write: cups-deviced may
// stop reading a backend that has ended with lines still in the pipe. cupsd
// hands backends its ServerRoot, the private scheduler's folder.
std::string usbBackend() {
  return "#!/bin/sh\n"
         "if [ $# -eq 0 ]; then\n"
         "  printf '%s\\n%s\\n' "
         "'direct " + kOfficeUri + " \"HP LaserJet P1102\" \"HP LaserJet P1102 USB\" "
         "\"MFG:Hewlett-Packard;MDL:HP LaserJet Professional P1102;CMD:ZJS,PJL,ACL,HTTP;CLS:PRINTER;\" \"\"' "
         "'direct " + kReceiptUri + " \"EPSON TM-T20II\" \"EPSON TM-T20II USB\" "
         "\"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;CLS:PRINTER;\" \"\"'\n"
         "  exit 0\n"
         "fi\n"
         "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi >> \"$CUPS_SERVERROOT/backend-out/received\"\n";
}

// Devices as CUPS's usb backend lists them, one line each: a receipt printer
// in vendor-class mode that sends no ID ("Unknown", the URI from its USB
// descriptors), a cheap one the same way, a Star printer of its own command
// set, an Epson inkjet, a "POS58" of no named maker, and office printers.
const std::string kListedDevices[] = {
    "direct usb://EPSON/XP-4100%20Series?serial=X4100 \"EPSON XP-4100 Series\" \"EPSON XP-4100 Series\" "
    "\"MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR7,END4,GENEP,URF;MDL:XP-4100 Series;CLS:PRINTER;DES:EPSON XP-4100 Series;\" \"\"",
    "direct usb://Star/TSP143%20(STR_T-001)?serial=2580018 \"Star TSP143 (STR_T-001)\" \"Star TSP143 (STR_T-001)\" "
    "\"MFG:Star;CMD:STAR;MDL:TSP143 (STR_T-001);CLS:PRINTER;\" \"\"",
    "direct usb://EPSON/TM-T20II?serial=K0002 \"Unknown\" \"Unknown\" \"\" \"\"",
    "direct usb://Brother/HL-L2350DW?serial=X0000 \"Brother\" \"Brother\" \"\" \"\"",
    "direct usb://Xprinter%20/USB%20Printer%20P?serial=0020426981aa \"Unknown\" \"Unknown\" \"\" \"\"",
    "direct usb://Printer/POS58%20Printer%20USB?serial=0001 \"Printer POS58 Printer USB\" \"Printer POS58 Printer USB\" "
    "\"MFG:Printer;MDL:POS58 Printer USB;CLS:PRINTER;\" \"\"",
};

std::string listingBackend() {
  std::string lines;
  for (const std::string& d : kListedDevices) lines += (lines.empty() ? "" : "\n") + d;
  // One write, as in usbBackend.
  std::string quoted;
  for (char c : lines) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "#!/bin/sh\nif [ $# -eq 0 ]; then\n  printf '%s\\n' '" + quoted + "'\n  exit 0\nfi\ncat > /dev/null\n";
}

struct UsbTest : ::testing::Test {
  std::unique_ptr<PrivateCups> cups;
  ScriptedPos pos;
  ScratchDir dir;
  std::string configPath = dir / "config.json";

  void start(bool refuseAdmin = false, const std::string& backend = usbBackend()) {
    cups = std::make_unique<PrivateCups>(PrivateCupsOptions{{{"usb", backend}}, refuseAdmin});
    ASSERT_TRUE(cups->running()) << cups->error;
  }

  void pair(const std::string& server) {
    Config cfg;
    cfg.server = server;
    cfg.token = pos.script().token;
    cfg.stationID = 41;
    cfg.stationName = "Till 1";
    cfg.store = "Corner & Co";
    ASSERT_EQ(saveConfig(configPath, cfg), nullptr);
  }

  ProgramRun agent(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--config", configPath});
    return runProgram(kAgent, all, {}, "", dir.path);
  }

  nlohmann::json listing() {
    ProgramRun run = agent({"--list-printers", "--json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
  }

  std::vector<SeenRequest> registrations() {
    std::vector<SeenRequest> posts;
    for (const SeenRequest& r : pos.requests("print/printers"))
      if (r.method == "POST") posts.push_back(r);
    return posts;
  }

  std::string queueLine(const std::string& queue) {
    return trimSpace(processOutput({"lpstat", "-v", queue}).value);
  }
};

TEST_F(UsbTest, ReceiptPrinterIsListedFirstSetUpAsARawQueueAndPrintsByteForByte) {
  start();
  pair(pos.url());
  nlohmann::json before = listing();
  ASSERT_TRUE(before.contains("usb")) << before.dump();
  ASSERT_EQ(before["usb"].size(), 2u) << before.dump();
  EXPECT_EQ(before["usb"][0],
            nlohmann::json::parse(R"({"device_uri":")" + kReceiptUri +
                                  R"(","driver_queue":"","label":"EPSON TM-T20II","make":"EPSON","model":"TM-T20II",)"
                                  R"("queue":"EPSON_TM-T20II","receipt":true,"warning":""})"));
  EXPECT_EQ(before["usb"][1]["device_uri"], kOfficeUri);
  EXPECT_EQ(before["usb"][1]["model"], "HP LaserJet Professional P1102");
  EXPECT_EQ(before["usb"][1]["receipt"], false);
  EXPECT_EQ(before["installed"], nlohmann::json::array());

  ProgramRun text = agent({"--list-printers"});
  EXPECT_NE(text.out.find("USB printers not set up yet (--add-usb DEVICE-URI):\n"
                          "  - EPSON TM-T20II (receipt printer): " + kReceiptUri + "\n"
                          "  - HP LaserJet Professional P1102: " + kOfficeUri + "\n"),
            std::string::npos)
      << text.out;

  ProgramRun add = agent({"--add-usb", kReceiptUri, "--auto", "--default", "--paper", "58"});
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_NE(add.out.find("OK: printer #7 \"Saved EPSON_TM-T20II\" (usb EPSON_TM-T20II) registered, auto_print=true"),
            std::string::npos)
      << add.out;
  std::vector<SeenRequest> registered = registrations();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(registered[0].body),
            nlohmann::json::parse(R"({"address":"EPSON_TM-T20II","auto_print":true,"is_default":true,)"
                                  R"("name":"EPSON_TM-T20II","paper_mm":58,"station_id":41,"type":"usb"})"));
  EXPECT_EQ(queueLine("EPSON_TM-T20II"), "device for EPSON_TM-T20II: " + kReceiptUri);
  Result<std::string> state = processOutput({"lpstat", "-p", "EPSON_TM-T20II", "-a", "EPSON_TM-T20II"});
  EXPECT_NE(state.value.find("EPSON_TM-T20II is idle.  enabled"), std::string::npos) << state.value;
  EXPECT_NE(state.value.find("EPSON_TM-T20II accepting requests"), std::string::npos) << state.value;

  // Set up: now an installed queue, no longer waiting for setup.
  nlohmann::json after = listing();
  EXPECT_EQ(after["installed"], nlohmann::json::array({"EPSON_TM-T20II"}));
  ASSERT_EQ(after["usb"].size(), 1u);
  EXPECT_EQ(after["usb"][0]["device_uri"], kOfficeUri);

  // The bytes pass untouched and CUPS reports the job completed.
  std::string receipt("\x1b@\x1b!\x30Total\x00\xff\n\x1dV\x41\x03", 17);
  ASSERT_EQ(sendToSystemPrinter("EPSON_TM-T20II", receipt).err, nullptr);
  EXPECT_EQ(readFile(cups->backendOutput() + "/received"), receipt);

  // A second setup of the same model gets a name of its own.
  ProgramRun again = agent({"--add-usb", kOfficeUri, "--name", "Office"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(queueLine("HP_LaserJet_Professional_P1102"), "device for HP_LaserJet_Professional_P1102: " + kOfficeUri);

  // Removed in the system's settings: listed again with the queue name it had,
  // and set up again under it, so the server's registration holds again.
  ASSERT_EQ(processRun({"lpadmin", "-x", "EPSON_TM-T20II"}), nullptr);
  nlohmann::json removed = listing();
  ASSERT_EQ(removed["usb"].size(), 1u) << removed.dump();
  EXPECT_EQ(removed["usb"][0]["queue"], "EPSON_TM-T20II");
  ProgramRun back = agent({"--add-usb", kReceiptUri, "--auto", "--default", "--paper", "58"});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(nlohmann::json::parse(registrations().back().body)["address"], "EPSON_TM-T20II");
  EXPECT_EQ(queueLine("EPSON_TM-T20II"), "device for EPSON_TM-T20II: " + kReceiptUri);
}

TEST_F(UsbTest, DriverQueueIsFlaggedAndTheRawQueueGoesBesideIt) {
  start();
  pair(pos.url());
  ASSERT_EQ(processRun({"lpadmin", "-p", "Receipt_Text", "-E", "-v", kReceiptUri, "-m", "drv:///sample.drv/generic.ppd"}),
            nullptr);
  nlohmann::json before = listing();
  ASSERT_GE(before["usb"].size(), 1u) << before.dump();
  EXPECT_EQ(before["usb"][0]["device_uri"], kReceiptUri);
  EXPECT_EQ(before["usb"][0]["driver_queue"], "Receipt_Text");
  ProgramRun text = agent({"--list-printers"});
  EXPECT_NE(text.out.find("    note: queue Receipt_Text prints through a driver: this agent's receipts pass through "
                          "it untouched (it prints raw), other programs' prints on it may come out garbled; register "
                          "it as it is with --add-printer Receipt_Text, or set up a raw queue beside it with --add-usb\n"),
            std::string::npos)
      << text.out;

  ProgramRun add = agent({"--add-usb", kReceiptUri});
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_EQ(queueLine("Receipt_Text"), "device for Receipt_Text: " + kReceiptUri);
  EXPECT_EQ(queueLine("EPSON_TM-T20II"), "device for EPSON_TM-T20II: " + kReceiptUri);
  EXPECT_EQ(listing()["usb"].size(), 1u);  // the office printer only

  // What the note says: raw jobs pass through the driver queue untouched.
  std::string every;
  for (int b = 0; b < 256; b++) every += static_cast<char>(b);
  ASSERT_EQ(sendToSystemPrinter("Receipt_Text", every).err, nullptr);
  EXPECT_EQ(readFile(cups->backendOutput() + "/received"), every);
}

TEST_F(UsbTest, DevicesAreListedByWhatTheyAreNotByAModelPrefix) {
  start(false, listingBackend());
  pair(pos.url());
  nlohmann::json usb = listing()["usb"];
  ASSERT_EQ(usb.size(), 6u) << usb.dump();
  struct Row {
    std::string uri, label;
    bool receipt;
    bool warned;
  } rows[] = {
      {"usb://EPSON/TM-T20II?serial=K0002", "EPSON TM-T20II", true, false},
      {"usb://Xprinter%20/USB%20Printer%20P?serial=0020426981aa", "Xprinter USB Printer P", true, false},
      {"usb://Printer/POS58%20Printer%20USB?serial=0001", "POS58 Printer USB", true, false},
      {"usb://EPSON/XP-4100%20Series?serial=X4100", "EPSON XP-4100 Series", false, false},
      {"usb://Star/TSP143%20(STR_T-001)?serial=2580018", "Star TSP143 (STR_T-001)", false, true},
      {"usb://Brother/HL-L2350DW?serial=X0000", "Brother HL-L2350DW", false, false},
  };
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(usb[i]["device_uri"], rows[i].uri) << i;
    EXPECT_EQ(usb[i]["label"], rows[i].label) << i;
    EXPECT_EQ(usb[i]["receipt"], rows[i].receipt) << i;
    EXPECT_EQ(usb[i]["warning"] != "", rows[i].warned) << i;
  }
  ProgramRun text = agent({"--list-printers"});
  EXPECT_NE(text.out.find("  - Star TSP143 (STR_T-001): usb://Star/TSP143%20(STR_T-001)?serial=2580018\n"
                          "    warning: this printer takes Star's own commands, not ESC/POS: receipts will not print "
                          "on it until it is switched to ESC/POS emulation (where the model offers one)\n"),
            std::string::npos)
      << text.out;

  // Set up by the make and model in its URI, never as "Unknown".
  ProgramRun add = agent({"--add-usb", "usb://EPSON/TM-T20II?serial=K0002"});
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_NE(add.out.find("(usb EPSON_TM-T20II) registered"), std::string::npos) << add.out;
}

// Debian's printer driver packages (installed by scripts/install-deps.sh)
// carry thousands of office printers' device IDs: none is a receipt printer.
TEST(UsbClassifier, DebiansDriverPackagesOfficePrintersAreNotReceiptPrinters) {
  PrivateCups cups;  // the system's drivers
  ASSERT_TRUE(cups.running()) << cups.error;
  Result<std::string> models = processOutput({"lpinfo", "-l", "-m"});
  ASSERT_EQ(models.err, nullptr) << models.value;
  const std::string mark = "device-id = ";
  size_t ids = 0;
  std::string wrong;
  for (size_t at = models.value.find(mark); at != std::string::npos; at = models.value.find(mark, at + 1)) {
    size_t start = at + mark.size();
    std::string id = models.value.substr(start, models.value.find('\n', start) - start);
    if (trimSpace(id).empty()) continue;
    ids++;
    DeviceIdentity d = classifyDevice(id, "");
    if (d.receipt || !d.warning.empty()) wrong += id + "\n";
  }
  EXPECT_GE(ids, 5000u) << "the printer driver packages are not installed";
  EXPECT_EQ(wrong, "");
}

TEST_F(UsbTest, NothingIsLeftBehindWhenCupsOrTheServerRefuses) {
  start(/*refuseAdmin=*/true);
  pair(pos.url());
  ProgramRun refused = agent({"--add-usb", kReceiptUri});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find(" CUPS did not let this user add a printer: ask the PC's administrator to add you to the "
                             "lpadmin group, or to set up the queue\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(trimSpace(processOutput({"lpstat", "-v"}).value), "");
  EXPECT_TRUE(registrations().empty());

  // CUPS lets this one through, but the server cannot be reached: the queue goes again.
  cups.reset();
  start();
  LoopbackPort closed = bindLoopbackPort(false);
  pair("http://" + closed.address());
  ProgramRun unregistered = agent({"--add-usb", kReceiptUri});
  EXPECT_EQ(unregistered.status, 1) << unregistered.out;
  EXPECT_EQ(trimSpace(processOutput({"lpstat", "-v"}).value), "");

  // Not paired: nothing is made at all.
  std::remove(configPath.c_str());
  ProgramRun unpaired = agent({"--add-usb", kReceiptUri});
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_NE(unpaired.out.find("run with --setup first"), std::string::npos) << unpaired.out;
  EXPECT_EQ(trimSpace(processOutput({"lpstat", "-v"}).value), "");
}

}  // namespace
