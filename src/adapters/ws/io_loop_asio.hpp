#pragma once
// The inside of the shared event loop, for the Beast units only (server.cpp, ws_session.cpp).
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/ws/io_loop.hpp"

namespace quintaro::ws {

class IoLoop {
 public:
  IoLoop() = default;
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  boost::asio::io_context ioc;

 private:
  friend core::Result<void> StartIoLoop(IoLoop&, int);
  friend void StopIoLoop(IoLoop&);
  std::mutex mu_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace quintaro::ws
