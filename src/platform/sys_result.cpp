#include "platform/sys_result.h"

#include <cstring>

namespace zavrin {

SysResult SysResult::failure(std::string call, std::string object, int error) {
    SysResult result;
    result.m_call = std::move(call);
    result.m_object = std::move(object);
    result.m_error = error == 0 ? -1 : error;
    return result;
}

std::string SysResult::text() const {
    if (ok())
        return "ok";
    std::string out = m_call;
    if (!m_object.empty())
        out += " " + m_object;
    out += ": ";
    out += m_error > 0 ? std::strerror(m_error) : "unknown error";
    return out;
}

} // namespace zavrin
