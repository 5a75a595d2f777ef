#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace zavrin {

LocalTime localTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalTime out;
    out.year = static_cast<unsigned>(local.tm_year + 1900);
    out.month = static_cast<unsigned>(local.tm_mon + 1);
    out.day = static_cast<unsigned>(local.tm_mday);
    out.hour = static_cast<unsigned>(local.tm_hour);
    out.minute = static_cast<unsigned>(local.tm_min);
    out.second = static_cast<unsigned>(local.tm_sec);
    out.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
    return out;
}

void sleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace zavrin
