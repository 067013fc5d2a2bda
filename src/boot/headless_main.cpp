// The backend without a window: serves the local API and the embedded interface until SIGINT or
// SIGTERM, then shuts down in order.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "boot/run.hpp"
#include "core/context.hpp"
#include "webassets/web_assets.hpp"

int main() {
  using namespace quintaro;
  // Block the stop signals in every thread; one thread waits for them synchronously.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread([set, cancel = cancel] {
    int sig = 0;
    sigwait(&set, &sig);
    cancel();
  }).detach();

  boot::RunOptions opts;
  opts.assets = webassets::EmbeddedAssets();
  // The only place the key is shown: the operator opens this address in a browser, whose page
  // keeps the key in its session storage and takes it out of the address bar.
  opts.on_listening = [](const std::string& url) {
    std::printf("quintaro: interface em %s\n", url.c_str());
    std::fflush(stdout);
  };
  auto r = boot::Run(ctx, opts);
  if (!r) {
    std::fprintf(stderr, "quintaro: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
