/*
 * Checks the environment built for a relaunch, then starts a real shell script through
 * StartDetached and reads back what it saw: the marker and its open descriptors.
 */
#include "desktop/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quintaro::desktop {
namespace {

namespace fs = std::filesystem;

// StartDetached returns once exec succeeds, not when the script ends, so the output is polled for
// about 5 s. On a timeout the empty string makes the marker check fail.
std::string ReadWhenPresent(const fs::path& p) {
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(p);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

TEST(Relaunch, MarkerReplacesTheInheritedOneAndComesLast) {
  const char* env[] = {"A=1", "QUINTARO_AWAIT_BIND=old", "B=2", nullptr};
  auto out = RelaunchEnvironment(const_cast<char**>(env));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "A=1");
  EXPECT_EQ(out[1], "B=2");
  EXPECT_EQ(out[2], "QUINTARO_AWAIT_BIND=1");
}

TEST(Relaunch, NewCopyGetsTheEnvironmentAndNoInheritedDescriptors) {
  fs::path dir = fs::temp_directory_path() / ("quintaro-relaunch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "newcopy.sh";
  fs::path out = dir / "out.txt";
  {
    std::ofstream s(script);
    // The script writes to a temporary name and renames it, so the polling test cannot read a
    // half-written list.
    s << "#!/bin/sh\n{ echo \"marker=$QUINTARO_AWAIT_BIND\"; ls /proc/$$/fd | tr '\\n' ' '; echo; } > \"$OUT_FILE.tmp\"\n"
      << "mv \"$OUT_FILE.tmp\" \"$OUT_FILE\"\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // A descriptor without close-on-exec, as a listener or lock socket might be.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);

  auto env = RelaunchEnvironment(environ);
  // Goes in at the front so that the marker stays the last entry.
  env.insert(env.begin(), "OUT_FILE=" + out.string());
  ASSERT_TRUE(StartDetached(script.string(), env));
  std::string got = ReadWhenPresent(out);
  close(leaky);
  EXPECT_NE(got.find("marker=1"), std::string::npos) << got;
  // The spaces on both sides keep descriptor 3 from matching 13 or 30.
  EXPECT_EQ(got.find(" " + std::to_string(leaky) + " "), std::string::npos) << "inherited fd: " << got;

  // A missing path fails the access check, before any fork.
  auto missing = StartDetached((dir / "absent").string(), env);
  EXPECT_FALSE(missing);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quintaro::desktop
