#pragma once

namespace zavrin {

// What a relay channel consults while it waits for its sockets: how long one wait may last, and
// what is to happen when a wait has lasted that long with nothing happening. A watch may end
// the session in lapsed(); the channel's next wait then returns at once.
class WaitWatch {
public:
    // Milliseconds the next wait may last; -1 without limit.
    virtual int waitMs() = 0;
    // A wait of waitMs() ended with nothing happening on the sockets.
    virtual void lapsed() = 0;

protected:
    ~WaitWatch() = default;
};

} // namespace zavrin
