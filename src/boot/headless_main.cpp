// The backend without a window: serves the local API and the embedded interface until SIGINT or
// SIGTERM, then shuts down in order.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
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
  auto r = boot::Run(ctx, opts);
  if (!r) {
    std::fprintf(stderr, "quintaro: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
