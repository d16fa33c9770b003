#pragma once
// The toolkit's load errors read into the shell's offline reasons.

#include <glib.h>

#include "load_failure.h"

/// The reachability reason of a failed load's error, or `none` for every
/// other error (cancelled loads, policy decisions, TLS, unknown codes).
OfflineReason offline_reason(const GError* error);
