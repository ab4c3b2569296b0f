// The unit's place in a cluster file system, from the cluster package's
// configuration file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_GLUSTERFS_CONF_FILE "/var/packages/Brickhall/etc/kestgluster.conf"
// Role bit of a storage node.
#define KEST_GLUSTERFS_ROLE_STORAGE 0x1

int KESTGlusterfsRoleGet(void);
// size must be at least 64.
int KESTGlusterfsIdGet(char *buf, unsigned int size);
int KESTGlusterfsRoleTest(int mask);
int KESTGlusterfsIsStorageNode(void);

#ifdef __cplusplus
}
#endif
