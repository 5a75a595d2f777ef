#include "platform/executable_path.h"

#include <cstddef>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace zavrin {

namespace {

std::string readExecutableLink() {
    // readlink does not say how long the link is, so grow the buffer until the result fits.
    std::vector<char> buffer(256);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

} // namespace

std::string executablePath() {
    // Read once: the installer replaces a running copy's file by design, and from then on the
    // link names "<path> (deleted)", which would lead this copy to a settings file of that name.
    static const std::string path = readExecutableLink();
    return path;
}

std::string settingsPathFor(const std::string& executablePath) {
    static constexpr std::string_view windowsSuffix = ".exe";
    std::string base = executablePath;
    if (base.size() >= windowsSuffix.size() &&
        ::strncasecmp(base.c_str() + base.size() - windowsSuffix.size(), windowsSuffix.data(),
                      windowsSuffix.size()) == 0)
        base.resize(base.size() - windowsSuffix.size());
    return base + ".QKX";
}

} // namespace zavrin
