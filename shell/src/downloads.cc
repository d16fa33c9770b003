#include "downloads.h"

// Placeholder until downloads land.
void install_download_handler(WebKitWebView*) {}
