/*
 * Screens names by their characters; null fails both checks, an empty name only the path one.
 */
#include <string.h>

#include "cluster_internal.h"

bool kestcluster::xmlNameSafe(const char *name) { return name && !strpbrk(name, "\"'<>&"); }

bool kestcluster::pathComponentSafe(const char *name) {
    return name && name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}
