#include "desktop/relaunch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/single_instance.hpp"

namespace quintaro::desktop {

std::vector<std::string> RelaunchEnvironment(char** env) {
  std::vector<std::string> out;
  std::string prefix = std::string(kRelaunchMarker) + "=";
  for (char** e = env; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with(prefix)) continue;
    out.emplace_back(entry);
  }
  out.push_back(prefix + "1");
  return out;
}

core::Result<void> StartDetached(const std::string& path, const std::vector<std::string>& env) {
  if (access(path.c_str(), X_OK) != 0) return core::Fail("start {}: {}", path, std::strerror(errno));
  // Everything the child needs is built before fork: after it only async-signal-safe calls run.
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // A pipe with close-on-exec tells the parent whether exec succeeded: EOF means it did.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return core::Fail("pipe: {}", std::strerror(errno));

  pid_t pid = fork();
  if (pid < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    return core::Fail("fork: {}", std::strerror(errno));
  }
  if (pid == 0) {
    // Double fork: the new copy is adopted by init and never becomes our zombie.
    setsid();
    if (fork() != 0) _exit(0);
    int keep = status_pipe[1];
    // Close every inherited descriptor above stderr except the status pipe.
    if (keep > 3) syscall(SYS_close_range, 3, keep - 1, 0);
    syscall(SYS_close_range, keep + 1, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    int err = errno;
    ssize_t ignored = write(keep, &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(status_pipe[1]);
  int child_status = 0;
  waitpid(pid, &child_status, 0);
  int err = 0;
  ssize_t n = read(status_pipe[0], &err, sizeof err);
  close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return core::Fail("exec {}: {}", path, std::strerror(err));
  return {};
}

}  // namespace quintaro::desktop
