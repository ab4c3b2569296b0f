#include <unistd.h>

#include "cluster_internal.h"

// Alone in its file, so that a test program's own clock replaces it.
void kestcluster::sleepSeconds(unsigned int seconds) {
    while (seconds > 0) seconds = sleep(seconds);
}
