#include "platform/result.h"

#include <cstring>

namespace zavrin {

namespace {

// "call object: "
std::string head(std::string_view call, std::string_view object) {
    std::string text(call);
    if (!object.empty()) {
        text += ' ';
        text += object;
    }
    return text + ": ";
}

} // namespace

Error Error::system(std::string_view call, std::string_view object, int error) {
    const int code = error == 0 ? -1 : error;
    return Error{code, head(call, object) + (code > 0 ? std::strerror(code) : "unknown error")};
}

Error Error::refusal(std::string_view call, std::string_view object, int error,
                     std::string_view reason) {
    if (reason.empty())
        return system(call, object, error);
    return Error{error == 0 ? -1 : error, head(call, object) + std::string(reason)};
}

} // namespace zavrin
