#include "offline.h"

// Placeholder until offline handling lands.
void install_offline_hook(WebKitWebView*) {}
