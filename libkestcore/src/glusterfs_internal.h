// Reading the cluster package's configuration file.
#pragma once

// The key's read result (value length + 1, 0 absent, -1 failure); 0 when the
// file does not exist.
int GlusterfsConfValueGet(const char *key, char *buf, int size);
// Role 1 to 15, 0 for none, or the failed read's negative result.
int GlusterfsConfRoleGet(void);
