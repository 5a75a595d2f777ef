#include "platform/result.h"

#include <cstring>

namespace zavrin {

Error Error::system(std::string_view call, std::string_view object, int error) {
    const int code = error == 0 ? -1 : error;
    std::string text(call);
    if (!object.empty()) {
        text += ' ';
        text += object;
    }
    text += ": ";
    text += code > 0 ? std::strerror(code) : "unknown error";
    return Error{code, std::move(text)};
}

} // namespace zavrin
