/*
 * Type, one space, address: printersByKey rebuilds this format from the status file.
 */
#include "printer_key.h"

std::string printerKey(const Printer& printer) { return printer.type + " " + printer.address; }
