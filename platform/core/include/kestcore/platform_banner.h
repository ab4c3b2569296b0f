// The banner that the package's command-line tools print above their usage.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes the banner line to standard output.
void WLIBCCopyright(void);

#ifdef __cplusplus
}
#endif
