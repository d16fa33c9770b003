#pragma once
// The page served at / in place of the hosted web app.

/// A self-contained HTML page (no external resources) with the button
/// "Make invoice", which posts to /demo/invoice, and a view of /demo/status.
extern const char kStandinPage[];
