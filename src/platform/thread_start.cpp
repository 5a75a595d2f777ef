#include "platform/thread_start.h"

#include <memory>
#include <string>
#include <pthread.h>

namespace zavrin {

namespace {

// Engine threads hold one 64 KiB relay buffer on the heap and shallow call chains; 256 KiB of
// stack leaves ample room (sanitizer builds included) while keeping 1500 threads cheap.
constexpr size_t threadStackSize = 256 * 1024;

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* runThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

} // namespace

bool startThread(const char* name, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>();
    start->name = std::string(name).substr(0, 15);
    start->body = std::move(body);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, threadStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, runThread, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return false;
    start.release();
    return true;
}

} // namespace zavrin
