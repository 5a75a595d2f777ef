#pragma once

// What the program calls itself, in every window, file and key.
namespace zavrin::product {

inline constexpr const char* title = "Halvernstack ZAVRIN";
// The version text of both languages.
inline constexpr const char* versionText = "1.0";
inline constexpr const char* buildVersionLabel = "v1.0.0.8 [2005.07.20]";
// Without ".exe": executables here carry no extension.
inline constexpr const char* installedExecutableName = "HalvernstackZAVRINv1.0";
// The command-line companion, installed beside the program under its own name.
inline constexpr const char* companionExecutableName = "zavrinctl";
inline constexpr const char* makerName = "Halvernstack";
inline constexpr const char* serviceName = "ZAVRIN";
// The Debian package's name, which also names its desktop entry (zavrin.desktop) and the icon in
// the icon theme.
inline constexpr const char* packageName = "zavrin";

// Build settings.
inline constexpr const char* webHost = ZAVRIN_UPDATE_HOST;
inline constexpr const char* supportEmail = ZAVRIN_SUPPORT_EMAIL;

// The product key in the key store and its value names.
inline constexpr const char* productKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN";
// "%sEXENameAndPath" filled with the version text.
inline constexpr const char* installedPathValueName = "1.0EXENameAndPath";
// The version text itself names the value that marks this version as installed.
inline constexpr const char* installedVersionValueName = "1.0";

} // namespace zavrin::product
