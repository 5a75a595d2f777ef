#pragma once

#include <string>

namespace zavrin {

// Outcome of one system call: which call, on what, and errno when it failed.
// Formats as "bind 0.0.0.0:8080: Address already in use".
class [[nodiscard]] SysResult {
public:
    static SysResult success() { return SysResult{}; }
    static SysResult failure(std::string call, std::string object, int error);
    // A failure whose reason is ours, not the system's: formats as "call object: reason".
    static SysResult refusal(std::string call, std::string object, int error, std::string reason);

    bool ok() const { return m_error == 0; }
    explicit operator bool() const { return ok(); }
    int error() const { return m_error; }
    std::string text() const;

private:
    std::string m_call;
    std::string m_object;
    int m_error = 0;
    std::string m_reason;
};

} // namespace zavrin
