// The extended serial forms share their steps.
#pragma once

namespace kestcore {

// The pair's serial while high availability runs, -1 on dual-head units,
// else the unit's own serial of the kind.
int serialNumberEx(char *buf, int size, int kind);

}  // namespace kestcore
