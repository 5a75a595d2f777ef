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

SysResult SysResult::refusal(std::string call, std::string object, int error, std::string reason) {
    SysResult result = failure(std::move(call), std::move(object), error);
    result.m_reason = std::move(reason);
    return result;
}

std::string SysResult::text() const {
    if (ok())
        return "ok";
    std::string out = m_call;
    if (!m_object.empty())
        out += " " + m_object;
    out += ": ";
    if (!m_reason.empty())
        out += m_reason;
    else
        out += m_error > 0 ? std::strerror(m_error) : "unknown error";
    return out;
}

} // namespace zavrin
