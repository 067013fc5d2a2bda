/*
 * Turns asynchronous Beast operations into blocking calls for tests. Connect has to succeed first:
 * it opens the TCP socket, performs the upgrade and keeps the answer's status and subprotocol.
 * From the first read on, a chain of asynchronous reads moves messages into a queue, and it
 * advances during whichever call is driving the io_context, so a message may arrive during Send
 * and be handed out by a later Read. Failures meet in the closed flag, the close code and the last
 * error text.
 */
#include "support/ws_test_client.hpp"

#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Everything runs on the caller's thread: each call drives the io_context until its own condition holds or
// its time is up. A read, once started, stays pending across calls, so a time-out never tears a frame.
struct WsTestClient::Impl {
  // Declared before ws so that it is destroyed after it; the stream needs its context until the
  // end.
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buf;
  WsClientOptions opts;
  bool connected = false;
  bool closed = false;
  bool reading = false;
  std::deque<std::string> inbox;
  std::optional<int> close_code;
  std::string close_reason;
  // Not cleared by a later success or by a Read that times out, so it is meaningful only right
  // after a call that sets it.
  std::string last_error;
  int handshake_status = 0;
  std::string protocol;
  std::string out;

  // Checks the condition before the clock, so a condition that already holds succeeds even with a
  // zero timeout. The restart is needed because a context that ran out of work stays stopped and
  // would run no further handlers. When run_one_for returns 0 without being stopped, time ran out,
  // and the next pass returns false.
  template <class Pred>
  bool RunUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      ioc.restart();
      if (ioc.run_one_for(deadline - now) == 0 && ioc.stopped() && !pred()) {
        // Nothing is pending any more, so nothing can change the condition.
        return false;
      }
    }
    return true;
  }

  // An aborted operation is the echo of our own Shutdown, not news from the server, so it changes
  // nothing. Callers that give up a live connection must therefore set closed themselves.
  void Fail(const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    closed = true;
    if (ec == websocket::error::closed) {
      close_code = static_cast<int>(ws.reason().code);
      close_reason = std::string(ws.reason().reason.c_str());
    } else {
      last_error = ec.message();
    }
  }

  // Keeps at most one read outstanding, as the stream requires. Each completed message starts the
  // next read with the same force value, so a forced drain of a never-reading client continues
  // until an error ends it.
  void StartRead(bool force) {
    if (reading || closed || !connected || (opts.never_read && !force)) return;
    reading = true;
    ws.async_read(buf, [this, force](error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        Fail(ec);
        return;
      }
      inbox.push_back(beast::buffers_to_string(buf.data()));
      buf.consume(buf.size());
      StartRead(force);
    });
  }

  // Leaves closed untouched and ignores socket errors, so it may run again, as it does when the
  // destructor follows Close.
  void Shutdown() {
    error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws.next_layer().close(ignored);
    // Let pending handlers finish with operation_aborted before the stream goes away.
    ioc.restart();
    ioc.run_for(std::chrono::seconds(1));
    connected = false;
  }
};

WsTestClient::WsTestClient() : impl_(std::make_unique<Impl>()) {}

WsTestClient::~WsTestClient() { impl_->Shutdown(); }

bool WsTestClient::Connect(std::uint16_t port, std::string_view path, WsClientOptions options) {
  auto& im = *impl_;
  im.opts = std::move(options);
  auto& sock = im.ws.next_layer();
  error_code ec;
  sock.open(tcp::v4(), ec);
  if (!ec && im.opts.receive_buffer > 0) {
    // Set between open and connect because the receive window is negotiated while the connection
    // is being established.
    sock.set_option(asio::socket_base::receive_buffer_size(im.opts.receive_buffer), ec);
  }
  if (ec) {
    im.last_error = "socket: " + ec.message();
    return false;
  }

  bool done = false;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  sock.async_connect(ep, [&](error_code e) {
    ec = e;
    done = true;
  });
  if (!im.RunUntil([&] { return done; }, im.opts.timeout)) {
    // The handler writes to ec and done on this stack frame, so it has to finish before the
    // return.
    im.Shutdown();
    im.last_error = "connect: timed out";
    return false;
  }
  if (ec) {
    im.last_error = "connect: " + ec.message();
    return false;
  }

  im.ws.set_option(websocket::stream_base::decorator([o = im.opts](websocket::request_type& req) {
    if (!o.origin.empty()) req.set(beast::http::field::origin, o.origin);
    for (const auto& [k, v] : o.headers) req.set(k, v);
    // The key becomes part of a subprotocol name, which must be an HTTP token; the '/' and '=' of
    // ordinary base64 are not allowed there.
    if (!o.api_key.empty()) {
      req.set(beast::http::field::sec_websocket_protocol,
              "quintaro, quintaro.key." + core::Base64Encode(o.api_key, core::Base64Kind::kRawURL));
    }
  }));
  const std::string host = im.opts.host.empty() ? fmt::format("127.0.0.1:{}", port) : im.opts.host;
  websocket::response_type res;
  done = false;
  im.ws.async_handshake(res, host, path, [&](error_code e) {
    ec = e;
    done = true;
  });
  if (!im.RunUntil([&] { return done; }, im.opts.timeout)) {
    im.Shutdown();
    im.last_error = "handshake: timed out";
    return false;
  }
  // Read before ec is examined, because a declined upgrade is an error that still carries a
  // response: a 403 ends up in both HandshakeStatus and the error text.
  im.handshake_status = static_cast<int>(res.result_int());
  im.protocol = std::string(res[beast::http::field::sec_websocket_protocol]);
  if (ec) {
    im.last_error = fmt::format("handshake: {} (HTTP {})", ec.message(), im.handshake_status);
    im.Shutdown();
    return false;
  }
  im.connected = true;
  return true;
}

int WsTestClient::HandshakeStatus() const { return impl_->handshake_status; }
std::string WsTestClient::Protocol() const { return impl_->protocol; }

bool WsTestClient::Send(std::string_view text, std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  if (!im.connected || im.closed) {
    im.last_error = "send: not connected";
    return false;
  }
  // Copied into a member because async_write only refers to the bytes, which must stay in place
  // until the write completes.
  im.out.assign(text);
  im.ws.text(true);
  bool done = false;
  error_code ec;
  im.ws.async_write(asio::buffer(im.out), [&](error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!im.RunUntil([&] { return done; }, timeout)) {
    // The write cannot be abandoned halfway through a frame: the connection is given up.
    im.last_error = "send: timed out";
    // Set here because Fail ignores the aborted write that Shutdown brings about.
    im.closed = true;
    im.Shutdown();
    return false;
  }
  if (ec) {
    im.Fail(ec);
    return false;
  }
  return true;
}

std::optional<std::string> WsTestClient::Read(std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  if (im.opts.never_read) {
    im.last_error = "read: this client never reads";
    return std::nullopt;
  }
  im.StartRead(false);
  im.RunUntil([&] { return !im.inbox.empty() || im.closed; }, timeout);
  // The queue decides, not the result of the wait: messages received before a close are still
  // handed out after it.
  if (im.inbox.empty()) return std::nullopt;
  std::string msg = std::move(im.inbox.front());
  im.inbox.pop_front();
  return msg;
}

std::vector<std::string> WsTestClient::ReadFor(std::chrono::milliseconds window) {
  std::vector<std::string> out;
  const auto deadline = Clock::now() + window;
  for (;;) {
    // Truncated to whole milliseconds, so the loop ends once less than 1 ms is left. A close ends
    // it early through the empty Read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto m = Read(left);
    if (!m) break;
    out.push_back(std::move(*m));
  }
  return out;
}

bool WsTestClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  // Draining is the only way to see the close behind the frames queued before it, so this reads even for a
  // client made never to read.
  im.StartRead(true);
  return im.RunUntil([&] { return im.closed; }, timeout);
}

bool WsTestClient::Closed() const { return impl_->closed; }

std::optional<int> WsTestClient::CloseCode() const { return impl_->close_code; }

std::string WsTestClient::CloseReason() const { return impl_->close_reason; }

std::string WsTestClient::LastError() const { return impl_->last_error; }

void WsTestClient::Close(int code) {
  auto& im = *impl_;
  // Outlives the wait: a close that timed out completes in Shutdown below.
  bool done = false;
  if (im.connected && !im.closed) {
    im.ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)), [&](error_code) { done = true; });
    im.RunUntil([&] { return done; }, std::chrono::seconds(1));
    // Set whether or not the close handshake finished within its second, so Closed() is true
    // afterwards even if the server never answered.
    im.closed = true;
  }
  im.Shutdown();
}

}  // namespace quintaro::testsupport
