// The end of each staging step. Alone in its source, so that a test program
// can act at an exact step in its place.
#include "updater_files.h"

namespace updt {

void stagingStepDone(const char *) {}

}  // namespace updt
