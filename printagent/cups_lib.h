#pragma once
// libcups, loaded on first use: most stations print on network printers, and
// an idle agent should not map libcups and what it brings along (TLS, DNS-SD,
// D-Bus). Every CUPS conversation of the agent goes through this table.

#include <cups/adminutil.h>
#include <cups/cups.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// CUPS 2.4 marks its device listing deprecated for a successor that does not
// exist yet; lpinfo still uses it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct CupsLib {
#define CUPS_FN(name) decltype(&::name) name = nullptr;
  CUPS_FN(cupsSetServer) CUPS_FN(cupsServer) CUPS_FN(ippPort) CUPS_FN(cupsEncryption) CUPS_FN(httpConnect2)
  CUPS_FN(httpClose) CUPS_FN(httpAssembleURIf) CUPS_FN(ippNewRequest) CUPS_FN(ippAddString) CUPS_FN(ippAddInteger)
  CUPS_FN(cupsUser) CUPS_FN(cupsDoRequest) CUPS_FN(ippGetStatusCode) CUPS_FN(ippDelete) CUPS_FN(ippFindAttribute)
  CUPS_FN(ippGetString) CUPS_FN(ippGetInteger) CUPS_FN(ippGetBoolean) CUPS_FN(cupsLastErrorString)
  CUPS_FN(cupsCancelJob2) CUPS_FN(cupsLastError) CUPS_FN(cupsGetDevices) CUPS_FN(ippAddBoolean)
  CUPS_FN(ippAddStrings) CUPS_FN(ippFirstAttribute) CUPS_FN(ippNextAttribute) CUPS_FN(ippGetName)
  CUPS_FN(cupsSetPasswordCB2) CUPS_FN(ippGetCount)
#undef CUPS_FN
  std::string error;  // why it could not be loaded; empty when every function is there
};
#pragma GCC diagnostic pop

/// The table, loaded once and never changed after.
const CupsLib& cupsLib();

struct CupsHttpClose {
  void operator()(http_t* h) const { cupsLib().httpClose(h); }
};
using CupsConnection = std::unique_ptr<http_t, CupsHttpClose>;

struct CupsIppDelete {
  void operator()(ipp_t* i) const { cupsLib().ippDelete(i); }
};
using CupsIpp = std::unique_ptr<ipp_t, CupsIppDelete>;

/// A connection to the server lp uses (CUPS_SERVER, client.conf or the local
/// default, read afresh), never asking for a password: a user CUPS refuses
/// gets the refusal, not a prompt. Null when the library did not load or
/// CUPS does not answer.
CupsConnection connectCups();

/// "ipp://localhost/printers/QUEUE".
std::string cupsPrinterUri(const std::string& queue);

/// The first value of attribute `name` as text or integer; "" or 0 when absent.
std::string cupsText(ipp_t* resp, const char* name);
/// Every value of attribute `name` as text (keywords such as printer-state-reasons).
std::vector<std::string> cupsTexts(ipp_t* resp, const char* name);
int cupsInteger(ipp_t* resp, const char* name);

/// One administrative request about `queue` (on CUPS's /admin/ resource),
/// with attributes `add` puts in; the answer's status in `status`.
CupsIpp cupsAdminRequest(http_t* http, ipp_op_t op, const std::string& queue, ipp_status_t& status,
                         const std::function<void(ipp_t*)>& add = {});

/// True for the statuses with which CUPS refuses a user what only its
/// administrators may do.
bool cupsRefused(ipp_status_t status);
