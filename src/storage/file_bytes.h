#pragma once

#include "platform/result.h"

#include <string>

namespace zavrin {

// Whether a link at the end of the path is followed.
enum class FinalLink { Follow, NotFollowed };

// The whole content of a regular file, or why it cannot be opened or read.
Result<std::string> readWholeFile(const std::string& path, FinalLink finalLink = FinalLink::Follow);

} // namespace zavrin
