#pragma once
// The default window icon, generated at build time from icons/32x32.rgba.

/// 32 x 32 pixels, RGBA.
extern const unsigned char kWindowIconRgba[32 * 32 * 4];
