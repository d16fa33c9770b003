/*
 * Every action here returns the error "not implemented" at once, without reading its arguments or
 * writing any output.
 */
#include "printer_commands.h"

Error listPrintersText(const std::string&) { return makeError("not implemented"); }
Error listPrintersJSON(const std::string&) { return makeError("not implemented"); }
Error addPrinter(const std::string&, const AddPrinterRequest&) { return makeError("not implemented"); }
Error queueTestPages(const std::string&) { return makeError("not implemented"); }
