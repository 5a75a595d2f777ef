#pragma once

#include "engine/message_reporter.h"
#include "logging/ui_language.h"

#include <cstdint>
#include <string>

namespace zavrin {

// Longest host text that resolution accepts; longer texts fail.
inline constexpr size_t maxHostTextLength = 1023;

// Turns a host name or numeric IPv4 text (every form the classic inet_addr accepts) into its
// dotted quad, written back into `hostText`. On failure `hostText` holds the trimmed text and,
// when `messages` is given, one error box is shown. Thread-safe.
bool resolveHost(std::string& hostText, UiLanguage language, MessageReporter* messages = nullptr);

// Whether `hostText` is a number that resolveHost() turns into its address without a lookup (it
// never blocks then). Empty or blank texts are not.
bool isNumericHost(const std::string& hostText);

// The address of a successful resolution, in network byte order; parses a dotted quad.
bool parseDottedQuad(const std::string& text, uint32_t* networkOrderAddress);

} // namespace zavrin
