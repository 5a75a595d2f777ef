#include "support/fake_control_server.h"

#include "platform/local_socket.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace zavrin::test {

using namespace std::chrono_literals;

FakeControlServer::FakeControlServer(std::string path) : m_path(std::move(path)) {
    Result<UniqueFd> listener = listenLocalStream(m_path, 16);
    if (!listener)
        return;
    m_listener = std::move(listener).value();
    m_thread = std::thread([this] { serve(); });
}

FakeControlServer::~FakeControlServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void FakeControlServer::answerWith(std::string line, Behaviour behaviour) {
    std::lock_guard lock(m_lock);
    m_answer = std::move(line);
    m_behaviour = behaviour;
}

std::vector<std::string> FakeControlServer::requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

void FakeControlServer::serve() {
    while (!m_stop) {
        pollfd entry{m_listener.get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        UniqueFd connection(
            ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection.valid())
            continue;
        LineReader reader(1 << 20);
        std::string line;
        if (reader.next(connection, Deadline::clock::now() + 5s, &line) != LineReader::Result::Line)
            continue;
        std::string answer;
        Behaviour behaviour;
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back(line);
            answer = m_answer;
            behaviour = m_behaviour;
        }
        switch (behaviour) {
        case Behaviour::Answer:
            answer += '\n';
            [[fallthrough]];
        case Behaviour::AnswerNoLine:
            (void)sendAllBefore(connection, answer, Deadline::clock::now() + 5s);
            break;
        case Behaviour::CloseAtOnce:
            break;
        case Behaviour::Stall:
            while (!m_stop)
                std::this_thread::sleep_for(20ms);
            break;
        }
    }
}

} // namespace zavrin::test
