/*
 * Drives the encoder board over a serial port on one strand. create() opens the port and spawns a
 * coroutine that clears stale input, asks for the version and then hands over to a callback chain
 * that applies knob lines until a read fails. Bytes from async_read_some are split into lines_ by
 * receive_, and readMore_ serves a queued line first, then a pending stop request, and only then
 * starts another port read. Timed reads in the coroutine pair a steady_timer with stopRead_, so
 * each read completes through its handler before the next starts. lines_, partial_, discarding_
 * and stopRequested_ are touched only on the strand.
 */
#include <rotary/RotarySerial.h>

#include <properties/PropertyData.h>
#include <rpc/Await.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <zarn/logger/logger>

namespace {

// Also bounds each drain_ read; readReply_ spreads it over every line it skips rather than
// granting it per line.
constexpr int kReplyTimeoutMs = 100;
// Caps drain_, so a board that keeps sending lines cannot hold the handshake indefinitely.
constexpr int kDrainLines = 10;
constexpr int kVersionAttempts = 3;

std::string trimTrailingSpace(std::string line) {
    auto const end = line.find_last_not_of(" \t\r\n\v\f");
    // find_last_not_of gives npos for an empty or all-whitespace line, which then becomes empty;
    // "**3 1\r" becomes "**3 1".
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

// The parts of a knob line, viewing the line they came from.
struct KnobLine {
    std::string_view step; // the digits, with the minus sign
    char button;           // the button digit
};

// Two asterisks, an optional minus, the step's digits, one blank, the button
// digit and nothing else; the step's range is not checked here.
std::optional<KnobLine> matchKnobLine(std::string const& line) {
    auto const isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.compare(0, 2, "**") != 0)
        return std::nullopt;
    // The digits start after the optional minus. For "**-5 1": digits is 3, end stops at 4, the
    // size 6 equals 4 + 2, line[4] is a blank and line[5] is '1', so the step is "-5" and the
    // button '1'.
    std::size_t const digits = line[2] == '-' ? 3 : 2;
    std::size_t end = digits;
    while (end < line.size() && isDigit(line[end]))
        ++end;
    // end == digits rejects lines with no step digits, such as "**- 1".
    if (end == digits || line.size() != end + 2 || line[end] != ' ' || !isDigit(line[end + 1]))
        return std::nullopt;
    // The view points into the caller's string, so it is only valid while that string lives.
    return KnobLine{std::string_view(line).substr(2, end - 2), line[end + 1]};
}

} // namespace

std::shared_ptr<RotarySerial> RotarySerial::create(boost::asio::io_context& io, std::string const& device,
                                                   IntrusivePtr<Property> const& versionProperty) {
    // Built with make_shared before begin_, because shared_from_this needs an owning shared_ptr.
    auto encoder = std::make_shared<RotarySerial>(io, device);
    encoder->begin_(versionProperty);
    return encoder;
}

RotarySerial::RotarySerial(boost::asio::io_context& io, std::string const& device)
    : strand_(boost::asio::make_strand(io)), channel_(std::make_shared<Channel>(strand_)) {
    using boost::asio::serial_port_base;
    auto& port = channel_->port;
    port.open(device);
    port.set_option(serial_port_base::baud_rate(115200));
    port.set_option(serial_port_base::parity(serial_port_base::parity::none));
    port.set_option(serial_port_base::character_size(8));
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
}

RotarySerial::~RotarySerial() {
    // The port belongs to the strand: close it there. A read still pending
    // keeps the channel, so the bytes it may yet receive land in live memory.
    boost::asio::post(strand_, [channel = std::move(channel_)] {
        boost::system::error_code ignored;
        channel->port.close(ignored);
    });
}

void RotarySerial::begin_(IntrusivePtr<Property> const& versionProperty) {
    // The coroutine holds a strong reference, so the object lives at least until the handshake
    // ends.
    Await::spawn(strand_.get_inner_executor(), [self = shared_from_this(), versionProperty](Await await) {
        self->handshake_(await, versionProperty);
    });
}

void RotarySerial::handshake_(Await& await, IntrusivePtr<Property> const& versionProperty) {
    try {
        asyncWrite_(await, "\r");
        drain_(await);
        std::string version;
        // Each attempt sends "ver\r" twice and keeps the reply only when both answers match, are
        // non-empty and are not "?"; otherwise input is drained before the next try. After three
        // failures the property is left untouched.
        for (int attempt = 0; attempt < kVersionAttempts && version.empty(); ++attempt) {
            asyncWrite_(await, "ver\r");
            std::string const first = readReply_(await);
            asyncWrite_(await, "ver\r");
            std::string const second = readReply_(await);
            if (!first.empty() && first != "?" && first == second)
                version = first;
            else
                drain_(await);
        }
        if (!version.empty()) {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[LcdSerial] " << version;
            auto value = makePropertyData(version);
            if (!propertyDataEqual(versionProperty->value(), value))
                versionProperty->assign(std::move(value), ChangeOrigin::program);
        }
        // Knob reading starts only after the handshake, so its reads never overlap the handshake's
        // reads.
        beginRead_();
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[LcdSerial] " << e.what();
    }
}

void RotarySerial::drain_(Await& await) {
    // Stops on the first empty result, which a timeout gives; a bare line feed from the board also
    // gives one.
    for (int i = 0; i < kDrainLines; ++i)
        if (asyncReadLine_(await, kReplyTimeoutMs).empty())
            return;
}

std::string RotarySerial::readReply_(Await& await) {
    // One deadline for the whole reply: each read gets only the time left, so knob lines arriving
    // meanwhile cannot stretch the wait past 100 ms.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates, so less than 1 ms left counts as 0 and ends the wait.
        if (left.count() <= 0)
            return std::string();
        std::string line = asyncReadLine_(await, int(left.count()));
        // Knob lines seen during the handshake are skipped and not applied to position.
        if (!matchKnobLine(line))
            return line;
    }
}

void RotarySerial::asyncWrite_(Await& await, std::string const& text) {
    BOOST_LOG_SEV(my_logger::get(), Logger::debug) << "[LcdSerial] <- " << text;
    // The text is held by a shared_ptr captured by both lambdas, so the buffer outlives
    // async_write.
    auto data = std::make_shared<std::string const>(text);
    await.wait<std::size_t>([&](Await::Invoke<std::size_t>& done) {
        // Posted to the strand that owns the port; await.wait suspends the coroutine until done is
        // set.
        boost::asio::dispatch(strand_, [channel = channel_, data, done] {
            boost::asio::async_write(channel->port, boost::asio::buffer(*data),
                                     [data, done](boost::system::error_code const& ec, std::size_t written) {
                                         if (ec)
                                             done.setException(
                                                 std::make_exception_ptr(boost::system::system_error(ec)));
                                         else
                                             done.setValue(written);
                                     });
        });
    });
}

std::string RotarySerial::asyncReadLine_(Await& await, int timeoutMs) {
    // The timer runs on the strand, so its handler and the read's handler never run at the same
    // time.
    auto timer = std::make_shared<boost::asio::steady_timer>(strand_);
    // Both completions run on the strand. A timer that fires after the read
    // has ended must not stop the next one.
    auto ended = std::make_shared<bool>(false);
    return await.wait<std::string>([&](Await::Invoke<std::string>& result) {
        // With no positive timeout, no timer is armed and the read waits for a line or an error.
        if (timeoutMs > 0) {
            timer->expires_after(std::chrono::milliseconds(timeoutMs));
            // Weak reference: a timer firing after the object is gone does nothing.
            timer->async_wait([weak = weak_from_this(), ended](boost::system::error_code const& ec) {
                auto self = weak.lock();
                if (!ec && !*ended && self)
                    self->stopRead_();
            });
        }
        // The timer only asks the read to end, and the coroutine goes on once
        // it has: a completion already queued when the time ran out can then
        // neither start a second read nor take a line meant for the next one.
        readLine_([timer, ended, result](boost::system::error_code const& ec, std::string const& line,
                                         std::shared_ptr<RotarySerial> const&) {
            *ended = true;
            timer->cancel();
            // Only stopRead_ produces this, when the read ends without a line; it is returned as
            // "" like a timeout.
            if (ec == boost::asio::error::operation_aborted)
                result.setValue(std::string());
            else if (ec)
                result.setException(std::make_exception_ptr(boost::system::system_error(ec)));
            else
                result.setValue(line);
        });
    });
}

void RotarySerial::readLine_(LineHandler handler) {
    // Posted rather than called directly, so the handler never runs inside readLine_.
    boost::asio::post(strand_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock())
            self->readMore_(std::move(handler));
    });
}

void RotarySerial::readMore_(LineHandler handler) {
    // One chunk can hold several lines; leftovers serve later reads without touching the port.
    if (!lines_.empty()) {
        // A line ends the read, so a pending stop is cleared and does not abort the next read.
        stopRequested_ = false;
        std::string line = trimTrailingSpace(std::move(lines_.front()));
        lines_.pop_front();
        BOOST_LOG_SEV(my_logger::get(), Logger::debug) << "[LcdSerial] -> " << line;
        handler(boost::system::error_code(), line, shared_from_this());
        return;
    }
    if (stopRequested_) {
        stopRequested_ = false;
        handler(boost::asio::error::operation_aborted, std::string(), shared_from_this());
        return;
    }
    auto& channel = *channel_;
    // The handler keeps channel_, so the port and chunk outlive this object while the read is
    // pending.
    channel.port.async_read_some(boost::asio::buffer(channel.chunk),
                                 [weak = weak_from_this(), channel = channel_, handler = std::move(handler)](
                                     boost::system::error_code const& ec, std::size_t size) mutable {
                                     auto self = weak.lock();
                                     if (!self)
                                         return;
                                     // A cancelled read has taken no bytes; whether it ends
                                     // is up to the stop request.
                                     if (ec && ec != boost::asio::error::operation_aborted) {
                                         self->stopRequested_ = false;
                                         handler(ec, std::string(), self);
                                         return;
                                     }
                                     // Queues whatever arrived, then loops: an unfinished line
                                     // gets another port read unless a stop is pending.
                                     self->receive_(channel->chunk.data(), size);
                                     self->readMore_(std::move(handler));
                                 });
}

void RotarySerial::stopRead_() {
    stopRequested_ = true;
    // A completion already queued still runs; readMore_ then ends the read.
    boost::system::error_code ignored;
    // Makes a pending async_read_some complete with operation_aborted.
    channel_->port.cancel(ignored);
}

void RotarySerial::receive_(char const* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char const c = data[i];
        // The line feed ends a line; a carriage return before it stays until trimTrailingSpace
        // removes it.
        if (c == '\n') {
            if (!discarding_)
                lines_.push_back(std::move(partial_));
            partial_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            // Once 64 bytes are held, the next byte drops the line and the rest is discarded until
            // the line feed, which queues nothing; 70 bytes then a line feed yield no line.
            if (partial_.size() == kMaxLineBytes) {
                BOOST_LOG_SEV(my_logger::get(), Logger::debug)
                    << "[LcdSerial] Dropping a line longer than " << kMaxLineBytes << " bytes";
                partial_.clear();
                discarding_ = true;
            } else {
                partial_.push_back(c);
            }
        }
    }
}

void RotarySerial::beginRead_() {
    readLine_([](boost::system::error_code const& ec, std::string const& line,
                 std::shared_ptr<RotarySerial> const& self) {
        // After an error nothing restarts the chain, so knob input stays stopped.
        if (ec) {
            self->readEnded_(ec);
            return;
        }
        self->parseRotaryLine(line);
        self->beginRead_();
    });
}

void RotarySerial::readEnded_(boost::system::error_code const& ec) {
    // Nothing reports the button any more; a held one must not stay down.
    pressed.store(false);
    BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[LcdSerial] Knob input stopped: " << ec.message();
}

void RotarySerial::parseRotaryLine(std::string const& line) {
    std::optional<KnobLine> const knob = matchKnobLine(line);
    if (!knob)
        return;
    std::int64_t step = 0;
    char const* const digits = knob->step.data();
    // from_chars accepts the leading minus and fails with result_out_of_range past the int64
    // range.
    if (std::from_chars(digits, digits + knob->step.size(), step).ec != std::errc()) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[LcdSerial] Knob step out of range: " << line;
        return;
    }
    // Reduced first, so that no step can overflow the sum.
    std::int32_t const reduced = static_cast<std::int32_t>(step % kPositionRange);
    // With position 3 and step -5, (3 - 5 + 64) % 64 is 62; step -130 reduces to -2, since % keeps
    // the sign of the left operand.
    position.store((position.load() + reduced + kPositionRange) % kPositionRange);
    // Button digit '0' means pressed; any other digit means released.
    pressed.store(knob->button == '0');
}
