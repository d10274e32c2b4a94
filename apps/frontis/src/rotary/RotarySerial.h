#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

class Await;

// The front panel's knob and push button, read from the encoder board on a
// serial line (115200 baud, 8N1, raw).
//
// At start it asks the board for its version ("ver\r", at most three
// attempts) and publishes the answer in a property; then it follows the
// board's knob lines ("**<step> <button digit>") and keeps the knob position
// (0 to 63) and the button state in two atomics.
//
// Threads: all serial input and output runs on the given event loop (the
// pool's); `position` and `pressed` may be read from any thread at any time.
// Ownership: held by std::shared_ptr; pending reads hold only a weak
// reference, the start-up handshake a strong one until it ends. Dropping the
// last reference closes the port on the event loop; the port and its receive
// buffer live on until the read pending on them has completed.
class RotarySerial : public std::enable_shared_from_this<RotarySerial> {
public:
    // Longest line the board may send before its line feed; longer ones are
    // dropped up to the next line feed.
    static constexpr std::size_t kMaxLineBytes = 64;
    // Range of `position`.
    static constexpr std::int32_t kPositionRange = 64;

    // Opens `device` and starts the handshake on `io`, which stores the
    // board's version text in `versionProperty` (as a string, origin 1, only
    // when it differs) and then starts reading knob lines. Any thread.
    // Throws what the constructor throws.
    static std::shared_ptr<RotarySerial> create(boost::asio::io_context& io, std::string const& device,
                                                IntrusivePtr<Property> const& versionProperty);

    // Opens `device` as the serial port and applies the line settings; starts
    // nothing (create() does). Throws boost::system::system_error "open: <reason>"
    // or "set_option: <reason>".
    RotarySerial(boost::asio::io_context& io, std::string const& device);
    ~RotarySerial();
    RotarySerial(RotarySerial const&) = delete;
    RotarySerial& operator=(RotarySerial const&) = delete;

    // Applies one line from the board: a knob line moves `position` by its
    // step (modulo 64) and sets `pressed` (digit 0); any other line changes
    // nothing, and a step beyond 64 bits is dropped with a log line. Never
    // throws. Called by the reader on the event loop; not safe to call while
    // another thread applies lines.
    void parseRotaryLine(std::string const& line);

    std::atomic<std::int32_t> position{0}; // accumulated knob position, 0 to 63
    std::atomic<bool> pressed{false};      // the board reports the button down

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    // Called on the strand with an error (then the line is empty) or a line.
    using LineHandler = std::function<void(boost::system::error_code const&, std::string const&,
                                           std::shared_ptr<RotarySerial> const&)>;
    // The port and the memory a pending read fills; shared with that read so
    // neither goes away under it.
    struct Channel {
        explicit Channel(Strand const& strand) : port(strand) {}
        boost::asio::serial_port port;
        std::array<char, 256> chunk{};
    };

    void begin_(IntrusivePtr<Property> const& versionProperty);
    void handshake_(Await& await, IntrusivePtr<Property> const& versionProperty);
    void drain_(Await& await);
    // The board's answer to "ver\r": the next line that is no knob line (a
    // knob turned meanwhile sends those), or "" when none comes within the
    // reply time. Throws what asyncReadLine_ throws.
    std::string readReply_(Await& await);
    void asyncWrite_(Await& await, std::string const& text);
    // The next line, or "" once timeoutMs have passed first (no timeout when
    // not positive). Returns only once the read has ended, so the next one
    // never overlaps it; a line whose bytes came in before the timeout took
    // effect is returned, not dropped. Throws boost::system::system_error on
    // a read error.
    std::string asyncReadLine_(Await& await, int timeoutMs);
    // Reads one line; the handler runs on the strand, never inside this call,
    // with operation_aborted when stopRead_ ended the read first. One read at
    // a time: the next may start only once the handler has been called.
    void readLine_(LineHandler handler);
    void readMore_(LineHandler handler);
    // Makes the read in progress end (strand only): it completes with the
    // line its bytes already hold, else with operation_aborted.
    void stopRead_();
    void beginRead_();
    void readEnded_(boost::system::error_code const& ec);
    // Splits received bytes into lines_, dropping over-long lines.
    void receive_(char const* data, std::size_t size);

    Strand strand_;
    std::shared_ptr<Channel> channel_;
    // Complete lines not yet taken, and the line being received (strand only).
    std::deque<std::string> lines_;
    std::string partial_;
    bool discarding_ = false;
    // The read in progress is to end without waiting for more bytes (strand only).
    bool stopRequested_ = false;
};
