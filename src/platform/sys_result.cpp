#include "platform/sys_result.h"

namespace zavrin {

SysResult SysResult::failure(std::string call, std::string object, int error) {
    SysResult result;
    result.m_call = std::move(call);
    result.m_object = std::move(object);
    result.m_error = error == 0 ? -1 : error;
    return result;
}

} // namespace zavrin
