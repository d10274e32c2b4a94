#pragma once

// Single key bytes from a descriptor (standard input by default), read
// without blocking and without stdio, so no byte waits in a buffer for a
// later frame. At end of input, or after the descriptor fails, the reader
// closes for good: no key comes any more and nothing is polled. The
// descriptor is not owned. One thread.
class KeyReader {
public:
    explicit KeyReader(int fd = 0);

    // The next waiting byte (0 to 255), or -1 when none is waiting now or
    // the reader is closed. Never blocks, never throws.
    int next();

    bool open() const { return open_; }

private:
    void close_(char const* reason);

    int fd_;
    bool open_ = true;
};
