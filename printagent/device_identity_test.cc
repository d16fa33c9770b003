#include "device_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceIdentity, DeviceIdFields) {
  auto id = parseDeviceId("MANUFACTURER:EPSON; MODEL: TM-T88V ;COMMAND SET:ESC/POS;CLASS:PRINTER;broken;MDL:ignored");
  EXPECT_EQ(id["MFG"], "EPSON");
  EXPECT_EQ(id["MDL"], "TM-T88V");  // the first of the two spellings
  EXPECT_EQ(id["CMD"], "ESC/POS");
  EXPECT_EQ(id["CLS"], "PRINTER");
  EXPECT_EQ(id.count("BROKEN"), 0u);
  EXPECT_TRUE(parseDeviceId("").empty());
}

// Device IDs and URIs as printers and CUPS's usb backend report them: from
// Debian's PPDs (*1284DeviceID), CUPS's usb backend (the URI it builds from
// the USB descriptors when a device sends no ID), and users' reports in
// ESC/POS libraries' issues. The last rows are made up for names in other
// scripts.
TEST(DeviceIdentity, RealDevices) {
  const char* kStar = "this printer takes Star's own commands, not ESC/POS: receipts will not print on it until it is "
                      "switched to ESC/POS emulation (where the model offers one)";
  struct Case {
    const char *id, *uri;
    bool receipt;
    const char *label, *warning;
  } cases[] = {
      // Epson's receipt printers, and its inkjets and dot-matrix printers.
      {"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;CLS:PRINTER;", "usb://EPSON/TM-T20II?serial=5443385929", true,
       "EPSON TM-T20II", ""},
      {"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;CLS:PRINTER;", "", true, "EPSON TM-T20III", ""},
      {"MFG:EPSON;CMD:ESC/POS;MDL:TM-m30II;CLS:PRINTER;DES:EPSON TM-m30II", "", true, "EPSON TM-m30II", ""},
      {"MFG:EPSON;CMD:ESCPOS;MDL:TM-T88V;CLS:PRINTER;DES:EPSON TM-T88V Receipt;", "", true, "EPSON TM-T88V", ""},
      {"MFG:EPSON;CMD:ESC/POS;MDL:TM-T88VII;CLS:PRINTER;DES:EPSON TM-T88VII;CID:EpsonTM00000001;", "", true,
       "EPSON TM-T88VII", ""},
      {"MFG:EPSON;CMD:ESCPL2,BDC,ESCPR7,END4,GENEP;MDL:XP-15000 Series;CLS:PRINTER;DES:EPSON XP-15000 Series;", "",
       false, "EPSON XP-15000 Series", ""},
      {"MFG:EPSON;MDL:XP-4100 Series;DES:EPSON XP-4100 Series;", "", false, "EPSON XP-4100 Series", ""},
      {"MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR7,END4,GENEP,URF;MDL:ET-2750 Series;CLS:PRINTER;", "", false,
       "EPSON ET-2750 Series", ""},
      {"MFG:EPSON;CMD:ESC/P;MDL:LX-350;", "", false, "EPSON LX-350", ""},
      // No ID (vendor-class mode): CUPS says "Unknown" but builds the URI from the USB descriptors.
      {"", "usb://EPSON/TM-T20II?serial=K0001", true, "EPSON TM-T20II", ""},
      {"", "usb://EPSON/TM-P2.01", true, "EPSON TM-P2.01", ""},
      {"", "usb://Xprinter%20/USB%20Printer%20P?serial=0020426981aa", true, "Xprinter USB Printer P", ""},
      {"", "usb://Unknown/Printer?serial=Printer", false, "USB printer", ""},
      // Star: its own command set.
      {"MFG:Star;CMD:STAR;MDL:TSP143 (STR_T-001);CLS:PRINTER;", "", false, "Star TSP143 (STR_T-001)", kStar},
      {"MFG:Star;CMD:STAR;MDL:TSP600 (STR_T-U001);CLS:PRINTER;", "", false, "Star TSP600 (STR_T-U001)", kStar},
      {"MFG:Star;CMD:STAR;MDL:mC-Print3;CLS:PRINTER;", "", false, "Star mC-Print3", kStar},
      {"", "usb://Star/TSP143IIIU?serial=2580018", false, "Star TSP143IIIU", kStar},
      {"MFG:Star;MDL:LC 90;", "", false, "Star LC 90", ""},  // a dot-matrix office printer
      // Bixolon, Citizen.
      {"MFG:BIXOLON;CMD:ESC/POS;MDL:SRP-350plusIII;CLS:PRINTER;", "", true, "BIXOLON SRP-350plusIII", ""},
      {"", "usb://BIXOLON/SRP-E300?serial=ESP0001", true, "BIXOLON SRP-E300", ""},
      {"SERN:BEGWWRKA24020051;MFG:BIXOLON ;CMD:BXL_2;MODEL:XD5-43d;CLASS:PRINTER;",
       "usb://BIXOLON/XD5-43d?serial=BEGWWRKA24020051", false, "BIXOLON XD5-43d", ""},  // a label printer
      {"MFG:Citizen;MDL:CT-S310;CMD:ESC/POS;", "", true, "Citizen CT-S310", ""},
      {"", "usb://CITIZEN/CT-S310II?serial=CT0001", true, "CITIZEN CT-S310II", ""},
      {"MANUFACTURER:CITIZEN SYSTEMS ;MODEL:CX-02;", "", false, "CITIZEN SYSTEMS CX-02", ""},  // a photo printer
      // Xprinter, Zjiang, Rongta and other makers of receipt printers; their label printers.
      {"MFG:Xprinter;CMD:ESC/POS;MDL:XP-58IIH;CLS:PRINTER;", "", true, "Xprinter XP-58IIH", ""},
      {"MFG:Xprinter;MDL:XP-80C;CMD:ESC/POS;", "", true, "Xprinter XP-80C", ""},
      {"MFG:Xprinter;CMD:TSPL,ESC/POS;MDL:XP-350B;", "", true, "Xprinter XP-350B", ""},
      {"MFG:Xprinter;CMD:TSPL2;MDL:XP-365B;CLS:PRINTER;", "", false, "Xprinter XP-365B", ""},
      {"MFG:Xprinter;CMD:TSPL,ZPL,EPL;MDL:XP-D465B;", "", false, "Xprinter XP-D465B", ""},
      {"", "usb://Zjiang/ZJ-5890K?serial=ZJ0001", true, "Zjiang ZJ-5890K", ""},
      {"", "usb://RONGTA/RP80?serial=RT0001", true, "RONGTA RP80", ""},
      {"MFG:HPRT;MDL:TP805;CMD:ESC/POS;", "", true, "HPRT TP805", ""},
      // Generic "POS-58" printers.
      {"MFG:Printer;MDL:POS58 Printer USB;CLS:PRINTER;", "", true, "POS58 Printer USB", ""},
      {"MFG:Printer;CMD:ESC/POS,Raster;MDL:POS58;", "", true, "POS58", ""},
      {"MFG:Generic;CMD:ESCPOS;MDL:POS-58;", "", true, "POS-58", ""},
      {"MFG:Printer;CMD:ESC/POS-1.0,Raster;MDL:POS-80;", "", true, "POS-80", ""},
      {"MFG:POS;CMD:ESC/POS;MDL:POS-58;", "", true, "POS-58", ""},
      {"", "usb://Printer/POS-80?serial=0001", true, "POS-80", ""},
      {"", "usb://Unknown/80mm%20Thermal%20Receipt%20Printer", true, "80mm Thermal Receipt Printer", ""},
      // Office printers.
      {"MFG:Hewlett-Packard;MDL:HP LaserJet Professional P1102;CMD:ZJS,PJL,ACL,HTTP;CLS:PRINTER;",
       "usb://HP/LaserJet%20Professional%20P1102?serial=000000000Q", false, "HP LaserJet Professional P1102", ""},
      {"MFG:HP;CMD:PCL3GUI,PJL,Automatic,PCL3;MDL:Deskjet 2700;", "", false, "HP Deskjet 2700", ""},
      {"MFG:Brother;CMD:PJL,HBP,URF;MDL:HL-L2340D series;CLS:PRINTER;CID:Brother Laser Type1;", "", false,
       "Brother HL-L2340D series", ""},
      {"", "usb://Brother/HL-L2350DW?serial=X0000", false, "Brother HL-L2350DW", ""},
      {"MFG:Canon;MDL:MG2500 series;", "", false, "Canon MG2500 series", ""},
      {"MFG:Samsung;CMD:SPL,FWV,PIC,BDN,EXT;MDL:M2020 Series;CLS:PRINTER;", "", false, "Samsung M2020 Series", ""},
      {"MFG:Dell;CMD:SPL3,PJL;MDL:Dell B1160;", "", false, "Dell B1160", ""},
      {"MFG:Generic;MDL:ESC/P Dot Matrix Printer;", "", false, "ESC/P Dot Matrix Printer", ""},
      {"MFG:Zebra;MDL:ZT410;CMD:ZPL,ZPLII;CLS:PRINTER;", "", false, "Zebra ZT410", ""},
      // Names in other scripts stay as they are.
      {"MFG:TVS;MDL:RP 3160 गोल्ड;CMD:ESC/POS;", "", true, "TVS RP 3160 गोल्ड", ""},
      {"MFG:佳博;MDL:热敏小票打印机;CMD:ESC/POS;", "", true, "佳博 热敏小票打印机", ""},
  };
  for (const Case& c : cases) {
    DeviceIdentity d = classifyDevice(c.id, c.uri);
    EXPECT_EQ(d.receipt, c.receipt) << c.id << " " << c.uri;
    EXPECT_EQ(d.label, c.label) << c.id << " " << c.uri;
    EXPECT_EQ(d.warning, c.warning) << c.id << " " << c.uri;
  }
}

TEST(DeviceIdentity, MakeAndModelComeFromTheUriOnlyWithoutAModelInTheId) {
  DeviceIdentity fromUri = classifyDevice("", "usb://Xprinter%20/USB%20Printer%20P?serial=1");
  EXPECT_EQ(fromUri.make, "Xprinter");
  EXPECT_EQ(fromUri.model, "USB Printer P");
  // CUPS maps Hewlett-Packard to HP in the URI; the ID's own spelling wins.
  DeviceIdentity fromId = classifyDevice("MFG:Hewlett-Packard;MDL:HP LaserJet 1020;", "usb://HP/LaserJet%201020");
  EXPECT_EQ(fromId.make, "Hewlett-Packard");
  EXPECT_EQ(fromId.model, "HP LaserJet 1020");
  DeviceIdentity unknown = classifyDevice("", "usb://Unknown/Printer?serial=Printer");
  EXPECT_EQ(unknown.make, "");
  EXPECT_EQ(unknown.model, "");
  EXPECT_EQ(percentDecode("a%20b%2"), "a b%2");
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
}

}  // namespace
