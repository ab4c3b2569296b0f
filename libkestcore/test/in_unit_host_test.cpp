// Runs the statically linked in-unit tests of the core library inside units.
#include "in_unit_runner.h"

using kestcoretest::runInUnit;

TEST(KestcoreInUnit, FileLocks) { runInUnit("kc-locks", "FileLock.*"); }

TEST(KestcoreInUnit, SerialNumberAndStaticLink) {
    runInUnit("kc-serial", "SerialNumber.*:StaticLink.*");
}

TEST(KestcoreInUnit, ConfigurationTests) { runInUnit("kc-conf", "ConfTests.*"); }

TEST(KestcoreInUnit, RootsOwnNames) { runInUnit("kc-rootown", "RootOwn.*:-RootOwn.*Refilled*"); }

// Users refilling trees hold each case for the clearing's bound: a unit of
// their own, run beside the others.
TEST(KestcoreInUnit, RootsOwnNamesRefilled) {
    runInUnit("kc-rootown-refill", "RootOwn.*Refilled*");
}
