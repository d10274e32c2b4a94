#include <rpctest/ScriptedPeer.h>

#include <array>
#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace rpctest {

std::string packed(std::function<void(Packer&)> const& write) {
    msgpack::sbuffer buf;
    Packer p(buf);
    write(p);
    return std::string(buf.data(), buf.size());
}

// Prefixes the marker byte 0x01 and the body length in 7-bit groups, low group first, with the
// high bit set on all but the last; a 300-byte body gets 0xAC 0x02.
std::string frame(std::string const& body) {
    std::string out(1, '\x01');
    uint64_t n = body.size();
    while (n >= 0x80) {
        out += char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += char(n);
    return out + body;
}

std::string str(std::string const& s) {
    return packed([&](Packer& p) { p.pack(s); });
}

namespace {

std::string packedInt(int64_t v) {
    return packed([&](Packer& p) { p.pack(v); });
}

// Top-level map entries with the exact byte span of each value.
std::map<std::string, std::string> entries(std::string const& body) {
    std::map<std::string, std::string> out;
    auto const* d = reinterpret_cast<uint8_t const*>(body.data());
    std::size_t off = 0, n = 0;
    if (body.empty())
        return out;
    // Only a map header is accepted: a fixmap keeps its count in the low four bits, 0xDE and 0xDF
    // carry a 16- or 32-bit big-endian count, and any other first byte gives no entries.
    if ((d[0] & 0xF0) == 0x80) {
        n = d[0] & 0x0F;
        off = 1;
    } else if (d[0] == 0xDE && body.size() >= 3) {
        n = (std::size_t(d[1]) << 8) | d[2];
        off = 3;
    } else if (d[0] == 0xDF && body.size() >= 5) {
        n = (std::size_t(d[1]) << 24) | (std::size_t(d[2]) << 16) | (std::size_t(d[3]) << 8) | d[4];
        off = 5;
    } else {
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Each unpack advances off past one object, so start to off after the second call spans
        // exactly the value's bytes; non-string keys are skipped, and malformed data throws to
        // onFrame_.
        auto key = msgpack::unpack(body.data(), body.size(), off);
        std::size_t const start = off;
        msgpack::unpack(body.data(), body.size(), off);
        if (key->type == msgpack::type::STR)
            out.emplace(key->as<std::string>(), body.substr(start, off - start));
    }
    return out;
}

} // namespace

struct ScriptedPeer::Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::string input;
    std::array<char, 4096> chunk{};
    // Queued outgoing frames; the front one is the buffer of the write in progress and must stay
    // in place until that write completes.
    std::deque<std::string> writes;
    int number = 0;
    bool paused = false; // no read under way, because the peer stopped reading

    void read(ScriptedPeer* peer) {
        auto self = shared_from_this();
        socket.async_read_some(boost::asio::buffer(chunk),
                               [self, peer](boost::system::error_code ec, std::size_t n) {
                                   if (ec)
                                       return;
                                   self->input.append(self->chunk.data(), n);
                                   for (;;) {
                                       auto const* d = reinterpret_cast<uint8_t const*>(self->input.data());
                                       std::size_t const size = self->input.size();
                                       // A frame needs at least the marker and one length byte.
                                       if (size < 2)
                                           break;
                                       uint64_t length = 0;
                                       std::size_t i = 1;
                                       bool complete = false;
                                       // The length is read from byte 1 on, seven bits per byte,
                                       // over at most ten bytes; the first byte is not checked.
                                       // For 0x01 0x26 followed by 38 bytes, length is 38 and the
                                       // body starts at index 2.
                                       for (int shift = 0; i < size && i <= 10; ++i, shift += 7) {
                                           length |= uint64_t(d[i] & 0x7F) << shift;
                                           if (!(d[i] & 0x80)) {
                                               complete = true;
                                               ++i;
                                               break;
                                           }
                                       }
                                       // Waits for more data while the length is unfinished or the
                                       // body has not fully arrived; leftover bytes stay in input
                                       // for the next read.
                                       if (!complete || size - i < length)
                                           break;
                                       std::string body = self->input.substr(i, length);
                                       self->input.erase(0, i + length);
                                       peer->onFrame_(self, std::move(body));
                                   }
                                   // While reading is stopped no new read is started, and paused
                                   // records that resumeReading must start one.
                                   if (peer->reading_)
                                       self->read(peer);
                                   else
                                       self->paused = true;
                               });
    }

    void write(std::string bytes) {
        writes.push_back(std::move(bytes));
        // Starts writing only when the queue was empty; otherwise the running write's handler
        // moves on to the next frame, so at most one async_write is under way.
        if (writes.size() == 1)
            writeNext();
    }

    void writeNext() {
        auto self = shared_from_this();
        boost::asio::async_write(socket, boost::asio::buffer(writes.front()),
                                 [self](boost::system::error_code ec, std::size_t) {
                                     // Drops the finished frame, then continues with the next one
                                     // unless the write failed.
                                     self->writes.pop_front();
                                     if (!ec && !self->writes.empty())
                                         self->writeNext();
                                 });
    }
};

ScriptedPeer::ScriptedPeer()
    : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Unless answer() changes them, state and version requests get an empty map as their result.
    answers_["state"] = {Answer::Reply, "\x80"};
    answers_["version"] = {Answer::Reply, "\x80"};
    accept_();
    thread_ = std::thread([this] { io_.run(); });
}

ScriptedPeer::~ScriptedPeer() {
    io_.stop();
    thread_.join();
}

void ScriptedPeer::post_(std::function<void()> f) {
    boost::asio::post(io_, std::move(f));
}

void ScriptedPeer::accept_() {
    auto c = std::make_shared<Connection>(io_);
    // Each accepted connection becomes current_, replacing any earlier one for later writes and
    // closes, and wakes waitConnections; then the next accept is queued.
    acceptor_.async_accept(c->socket, [this, c](boost::system::error_code ec) {
        if (ec)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c->number = ++accepted_;
        }
        current_ = c;
        changed_.notify_all();
        c->read(this);
        accept_();
    });
}

void ScriptedPeer::onFrame_(std::shared_ptr<Connection> const& c, std::string body) {
    Received r;
    r.connection = c->number;
    r.body = body;
    std::optional<std::pair<Answer, std::string>> how;
    try {
        auto const fields = entries(body);
        if (auto it = fields.find("id"); it != fields.end()) {
            auto h = msgpack::unpack(it->second.data(), it->second.size());
            // Only integer ids are recorded; a body that cannot be parsed is still recorded,
            // without id or method.
            if (h->type == msgpack::type::POSITIVE_INTEGER || h->type == msgpack::type::NEGATIVE_INTEGER)
                r.id = h->as<int64_t>();
        }
        if (auto it = fields.find("method"); it != fields.end())
            r.method = msgpack::unpack(it->second.data(), it->second.size())->as<std::string>();
        if (auto it = fields.find("params"); it != fields.end())
            r.params = it->second;
    } catch (std::exception const&) {
        // recorded with its body only
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only requests with an id and a method are answered; a method with no entry in answers_
        // gets the result true.
        if (r.id && !r.method.empty()) {
            auto it = answers_.find(r.method);
            how = it != answers_.end() ? it->second : std::make_pair(Answer::Reply, std::string("\xC3"));
        }
        received_.push_back(r);
    }
    // Waiters in next and nextOf are woken before any answer is written.
    changed_.notify_all();
    if (!how)
        return;
    switch (how->first) {
    case Answer::Reply:
        // Builds a three-entry response map of jsonrpc, id and result, with the scripted bytes as
        // the result.
        c->write(frame("\x83\xA7jsonrpc\xA3"
                       "2.0\xA2id" +
                       packedInt(*r.id) + "\xA6result" + how->second));
        break;
    case Answer::Error:
        // An error response carries a map of code -32000 and the scripted text as message.
        c->write(frame("\x83\xA7jsonrpc\xA3"
                       "2.0\xA2id" +
                       packedInt(*r.id) +
                       "\xA5"
                       "error" +
                       "\x82\xA4"
                       "code" +
                       packedInt(-32000) + "\xA7message" + str(how->second)));
        break;
    case Answer::Silent:
        break;
    case Answer::Close: {
        boost::system::error_code ignored;
        c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        break;
    }
    }
}

// Sets how later requests for this method are answered, replacing any earlier choice.
void ScriptedPeer::answer(std::string const& method, Answer how, std::string const& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[method] = {how, text};
}

void ScriptedPeer::write_(std::string bytes) {
    // Posting keeps every use of current_ on the loop thread; the bytes are dropped when no
    // connection has been accepted yet.
    post_([this, bytes = std::move(bytes)]() mutable {
        if (current_)
            current_->write(std::move(bytes));
    });
}

// Answers a request by id from the test thread, for example one left unanswered through
// Answer::Silent.
void ScriptedPeer::reply(int64_t id, std::string const& resultBytes) {
    write_(frame("\x83\xA7jsonrpc\xA3"
                 "2.0\xA2id" +
                 packedInt(id) + "\xA6result" + resultBytes));
}

void ScriptedPeer::replyError(int64_t id, std::string const& message) {
    write_(frame("\x83\xA7jsonrpc\xA3"
                 "2.0\xA2id" +
                 packedInt(id) +
                 "\xA5"
                 "error" +
                 "\x82\xA4"
                 "code" +
                 packedInt(-32000) + "\xA7message" + str(message)));
}

void ScriptedPeer::push(std::string const& method, std::optional<std::string> const& params,
                        std::optional<int64_t> id) {
    // The map counts jsonrpc and method plus the optional entries, so a push with both id and
    // params starts with 0x84.
    int const n = 2 + (params ? 1 : 0) + (id ? 1 : 0);
    std::string body(1, char(0x80 | n));
    body += "\xA7jsonrpc\xA3"
            "2.0\xA6method" +
            str(method);
    if (id)
        body += "\xA2id" + packedInt(*id);
    if (params)
        body += "\xA6params" + *params;
    write_(frame(body));
}

void ScriptedPeer::sendRaw(std::string const& bytes) {
    write_(bytes);
}

// Blocks the caller until f has run on the loop thread, which is what makes capturing by reference
// valid; called from the loop thread itself it would wait forever.
void ScriptedPeer::runOnLoop_(std::function<void()> const& f) {
    std::promise<void> done;
    post_([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

void ScriptedPeer::closeConnection() {
    // Closes only the current connection; the acceptor stays open, so a new connection can still
    // be accepted.
    runOnLoop_([this] {
        if (current_) {
            boost::system::error_code ignored;
            current_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            current_->socket.close(ignored);
        }
    });
}

// Takes effect when the pending read completes: that read's handler then starts no new one.
void ScriptedPeer::stopReading() {
    runOnLoop_([this] { reading_ = false; });
}

void ScriptedPeer::resumeReading() {
    runOnLoop_([this] {
        reading_ = true;
        // A read is restarted only if the handler had paused; a read still pending keeps running
        // on its own.
        if (current_ && current_->paused) {
            current_->paused = false;
            current_->read(this);
        }
    });
}

// Counts every connection accepted so far, not only open ones, and returns false on timeout.
bool ScriptedPeer::waitConnections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

int ScriptedPeer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

std::optional<ScriptedPeer::Received> ScriptedPeer::next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !received_.empty(); }))
        return std::nullopt;
    Received r = std::move(received_.front());
    received_.pop_front();
    return r;
}

std::optional<ScriptedPeer::Received> ScriptedPeer::nextOf(std::string const& method,
                                                           std::chrono::milliseconds timeout) {
    // Frames of other methods are taken from the queue and dropped; the remaining time is
    // recomputed each round so the total wait stays within timeout.
    auto const until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto r = next(left);
        if (!r || r->method == method)
            return r;
    }
}

} // namespace rpctest
