#pragma once

#include "logging/ui_language.h"

#include <string>

namespace zavrin::ctl {

// The status page: one HTML document with its style and script inline and nothing fetched from
// elsewhere; the script fetches statusDataPath from the same listener every two seconds and
// draws the tables and the rate plot from it, in the language the data names. `language` sets
// the first words shown, before the first fetch.
inline constexpr const char* statusDataPath = "/status.json";
std::string statusPageHtml(UiLanguage language);

// The Content-Security-Policy served with the page: nothing but its own inline style and script
// (by their hashes) and fetches from its own origin.
const std::string& statusPagePolicy();

} // namespace zavrin::ctl
