// Linked into every test program: it runs in the zone the test database runs in, whatever zone the caller
// has, so the times the database writes and the local days and months the code derives agree on any
// machine. The build names the zone (QUINTARO_TEST_TZ); a test about another zone sets that one itself.
#include <cstdlib>
#include <ctime>

namespace {

struct TestZone {
  TestZone() {
    ::setenv("TZ", QUINTARO_TEST_TZ, 1);
    ::tzset();
  }
};

const TestZone kTestZone;

}  // namespace
