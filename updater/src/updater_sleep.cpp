// The updater's waits. Alone in its source, so that a test program can put
// a clock of its own in its place.
#include <unistd.h>

#include "updater_files.h"

namespace updt {

void sleepSeconds(unsigned seconds) {
    while (seconds > 0) seconds = sleep(seconds);
}

}  // namespace updt
