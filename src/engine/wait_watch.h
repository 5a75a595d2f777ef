#pragma once

namespace zavrin {

// What a relay channel waits for: bytes from its sender, or room toward its receiver (a block
// is waiting to go out).
enum class WaitFor { Bytes, Room };

// What a relay channel consults while it waits for its sockets: how long one wait may last, and
// what is to happen when a wait has lasted that long with nothing happening. A watch may end
// the session in lapsed() or senderClosed(); the channel's next wait then returns at once.
class WaitWatch {
public:
    // Milliseconds the next wait may last; -1 without limit.
    virtual int waitMs(WaitFor what) = 0;
    // A wait of waitMs() ended with nothing happening on the sockets.
    virtual void lapsed() = 0;
    // While a block waited to go out, the sender's end of stream arrived behind the bytes not
    // yet relayed (told once per channel).
    virtual void senderClosed() = 0;
    // While the channel waited for bytes, its receiver's own end of stream arrived (the other
    // direction's sender closed; told once per channel).
    virtual void receiverClosed() = 0;

protected:
    ~WaitWatch() = default;
};

} // namespace zavrin
