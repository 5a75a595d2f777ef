#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zavrin {

// What a thread runs: any callable taking nothing, held by value and move-only, so a body can
// own what it works on (a std::unique_ptr context, a socket) instead of a copyable wrapper
// forcing it into a raw pointer. Empty when default-made or moved from.
class ThreadBody {
public:
    ThreadBody() = default;
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, ThreadBody>>>
    ThreadBody(Callable&& callable) // NOLINT(google-explicit-constructor): a lambda is a body
        : m_callable(
              std::make_unique<Holder<std::decay_t<Callable>>>(std::forward<Callable>(callable))) {}
    ThreadBody(ThreadBody&&) noexcept = default;
    ThreadBody& operator=(ThreadBody&&) noexcept = default;
    ThreadBody(const ThreadBody&) = delete;
    ThreadBody& operator=(const ThreadBody&) = delete;

    explicit operator bool() const { return m_callable != nullptr; }
    void operator()() { m_callable->call(); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual void call() = 0;
    };
    template <typename Function> struct Holder final : Callable {
        explicit Holder(Function&& function) : function(std::move(function)) {}
        explicit Holder(const Function& function) : function(function) {}
        void call() override { function(); }
        Function function;
    };

    std::unique_ptr<Callable> m_callable;
};

} // namespace zavrin
