#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zavrin {

// One count held in a shared counter (a setup in progress, a thread of the program): raised when
// the token is made, lowered once when it is released or destroyed, whichever comes first, so
// that no path can lower what it never raised or forget what it did. Moves hand the count over.
class CountToken {
public:
    CountToken() = default;
    explicit CountToken(std::atomic<int32_t>& counter) : m_counter(&counter) {
        counter.fetch_add(1);
    }
    ~CountToken() { release(); }

    CountToken(CountToken&& other) noexcept : m_counter(std::exchange(other.m_counter, nullptr)) {}
    CountToken& operator=(CountToken&& other) noexcept {
        if (this != &other) {
            release();
            m_counter = std::exchange(other.m_counter, nullptr);
        }
        return *this;
    }
    CountToken(const CountToken&) = delete;
    CountToken& operator=(const CountToken&) = delete;

    // Lowers the count now; nothing when it has been lowered already.
    void release() {
        if (m_counter)
            std::exchange(m_counter, nullptr)->fetch_sub(1);
    }
    bool held() const { return m_counter != nullptr; }

private:
    std::atomic<int32_t>* m_counter = nullptr;
};

} // namespace zavrin
