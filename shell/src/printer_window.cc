#include "printer_window.h"

// Placeholders until the printer setup window lands; closing already works.
void open_printer_window(GtkApplication*) {}

void first_run_prompt(GtkApplication*) {}

void printer_close(GtkWindow* calling_window) {
  if (calling_window) gtk_window_close(calling_window);
}
