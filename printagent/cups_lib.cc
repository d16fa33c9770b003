/*
 * Loads libcups at run time and wraps the calls the agent makes through it. The first cupsLib()
 * call fills the function table, and a failure is kept as text in its `error`. connectCups turns
 * that failure into a null connection, so code holding a connection can use the table freely. The
 * helpers for URIs, attributes and administrative requests do not test the table themselves and
 * must only run once it has loaded.
 */
#include "cups_lib.h"

#include <dlfcn.h>

namespace {

CupsLib loadCups() {
  CupsLib c;
  // The handle is never closed, as the table's pointers stay in use until the process ends.
  void* lib = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    c.error = ::dlerror();
    return c;
  }
  bool all = true;
// Each name must be both here and in the header's CUPS_FN list: one declared there but not loaded
// here would stay null with `error` empty.
#define CUPS_LOAD(name) \
  c.name = reinterpret_cast<decltype(c.name)>(::dlsym(lib, #name)); \
  all = all && c.name;
  CUPS_LOAD(cupsSetServer) CUPS_LOAD(cupsServer) CUPS_LOAD(ippPort) CUPS_LOAD(cupsEncryption) CUPS_LOAD(httpConnect2)
  CUPS_LOAD(httpClose) CUPS_LOAD(httpAssembleURIf) CUPS_LOAD(ippNewRequest) CUPS_LOAD(ippAddString)
  CUPS_LOAD(ippAddInteger) CUPS_LOAD(cupsUser) CUPS_LOAD(cupsDoRequest) CUPS_LOAD(ippGetStatusCode)
  CUPS_LOAD(ippDelete) CUPS_LOAD(ippFindAttribute) CUPS_LOAD(ippGetString) CUPS_LOAD(ippGetInteger)
  CUPS_LOAD(ippGetBoolean) CUPS_LOAD(cupsLastErrorString) CUPS_LOAD(cupsCancelJob2) CUPS_LOAD(cupsLastError)
  CUPS_LOAD(cupsGetDevices) CUPS_LOAD(ippAddBoolean) CUPS_LOAD(ippAddStrings) CUPS_LOAD(ippFirstAttribute)
  CUPS_LOAD(ippNextAttribute) CUPS_LOAD(ippGetName) CUPS_LOAD(cupsSetPasswordCB2) CUPS_LOAD(ippGetCount)
#undef CUPS_LOAD
  if (!all) c.error = "libcups.so.2 lacks a function the agent needs";
  return c;
}

// Returning null makes libcups give up authentication, which cupsRefused counts as a refusal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

}  // namespace

const CupsLib& cupsLib() {
  // A failed load is kept too and not tried again.
  static const CupsLib loaded = loadCups();
  return loaded;
}

CupsConnection connectCups() {
  const CupsLib& c = cupsLib();
  if (!c.error.empty()) return nullptr;
  // libcups keeps the callback and the server per thread, so both are set for each connection. A
  // null server makes it look the server up again.
  c.cupsSetPasswordCB2(noPassword, nullptr);
  c.cupsSetServer(nullptr);
  return CupsConnection(
      c.httpConnect2(c.cupsServer(), c.ippPort(), nullptr, AF_UNSPEC, c.cupsEncryption(), 1, 30000, nullptr));
}

std::string cupsPrinterUri(const std::string& queue) {
  char uri[1024];
  // Encodes the queue name, so "Front Bar" becomes /printers/Front%20Bar. Port 0 leaves the port
  // out.
  cupsLib().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                             queue.c_str());
  return uri;
}

std::string cupsText(ipp_t* resp, const char* name) {
  const CupsLib& c = cupsLib();
  // IPP_TAG_ZERO matches an attribute of any type.
  ipp_attribute_t* a = c.ippFindAttribute(resp, name, IPP_TAG_ZERO);
  const char* s = a ? c.ippGetString(a, 0, nullptr) : nullptr;
  return s ? s : "";
}

std::vector<std::string> cupsTexts(ipp_t* resp, const char* name) {
  const CupsLib& c = cupsLib();
  std::vector<std::string> out;
  ipp_attribute_t* a = c.ippFindAttribute(resp, name, IPP_TAG_ZERO);
  for (int i = 0, n = a ? c.ippGetCount(a) : 0; i < n; i++) {
    const char* s = c.ippGetString(a, i, nullptr);
    if (s) out.push_back(s);
  }
  return out;
}

int cupsInteger(ipp_t* resp, const char* name) {
  const CupsLib& c = cupsLib();
  ipp_attribute_t* a = c.ippFindAttribute(resp, name, IPP_TAG_ZERO);
  // IPP's job and printer states start at 3, so 0 is never mistaken for one.
  return a ? c.ippGetInteger(a, 0) : 0;
}

CupsIpp cupsAdminRequest(http_t* http, ipp_op_t op, const std::string& queue, ipp_status_t& status,
                         const std::function<void(ipp_t*)>& add) {
  const CupsLib& c = cupsLib();
  ipp_t* req = c.ippNewRequest(op);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, cupsPrinterUri(queue).c_str());
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  // Runs after the operation attributes, because IPP wants that group first.
  if (add) add(req);
  CupsIpp resp(c.cupsDoRequest(http, req, "/admin/"));  // takes req
  // Unlike a null result, a refusal still returns its response, so callers must check `status`.
  status = resp ? c.ippGetStatusCode(resp.get()) : c.cupsLastError();
  return resp;
}

bool cupsRefused(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
         status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}
