#pragma once

#include "platform/unique_fd.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::test {

// A stand-in for the running program's control socket: listens on a Unix socket, reads one
// request line per connection, keeps it, and answers with a canned line (or misbehaves as told).
class FakeControlServer {
public:
    enum class Behaviour {
        Answer,       // the canned answer and "\n", then close
        CloseAtOnce,  // close after reading the request, answering nothing
        Stall,        // read the request and answer nothing until the server is destroyed
        AnswerNoLine, // the canned answer without its "\n", then close
    };

    // Listens at `path`, whose folder must exist.
    explicit FakeControlServer(std::string path);
    ~FakeControlServer();
    FakeControlServer(const FakeControlServer&) = delete;
    FakeControlServer& operator=(const FakeControlServer&) = delete;

    bool listening() const { return m_listener.valid(); }
    const std::string& path() const { return m_path; }

    void answerWith(std::string line, Behaviour behaviour = Behaviour::Answer);
    // The request lines received so far, without their "\n".
    std::vector<std::string> requests() const;

private:
    void serve();

    std::string m_path;
    UniqueFd m_listener;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::string m_answer = R"({"ok":true})";
    Behaviour m_behaviour = Behaviour::Answer;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace zavrin::test
