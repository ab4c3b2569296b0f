// The test programs' clock: the library's waits are counted, not slept, so
// that waits of minutes or hours pass at once.
#include "cluster_in_unit_support.h"
#include "cluster_internal.h"

void kestcluster::sleepSeconds(unsigned int seconds) { kestclustertest::gSleptSeconds += seconds; }
