// Runs the statically linked in-unit tests of the core library inside units.
#include "in_unit_runner.h"

using kestcoretest::runInUnit;

TEST(KestcoreInUnit, FileLocks) { runInUnit("kc-locks", "FileLock.*"); }

TEST(KestcoreInUnit, SerialNumberAndStaticLink) {
    runInUnit("kc-serial", "SerialNumber.*:StaticLink.*");
}

TEST(KestcoreInUnit, ConfigurationTests) { runInUnit("kc-conf", "ConfTests.*"); }

TEST(KestcoreInUnit, RootsOwnNames) { runInUnit("kc-rootown", "RootOwn.*"); }
