#pragma once
// Who the shell is, and where its embedded pages live. Fixed at build time.

inline constexpr const char* kProductName = "Tillwise";
inline constexpr const char* kExecutableName = "Kassora";
inline constexpr const char* kAppVersion = "1.0.1";
inline constexpr const char* kAppId = "in.orvane.kassora";
inline constexpr const char* kPackageDescription = "Kassora desktop app";
/// The maker's website, shown in the About window.
inline constexpr const char* kAppWebsite = "https://tillwise.in/";

/// Scheme and origin under which the embedded pages are served
/// (e.g. "kassora://localhost/printer.html").
inline constexpr const char* kEmbeddedScheme = "kassora";
inline constexpr const char* kEmbeddedOrigin = "kassora://localhost";
