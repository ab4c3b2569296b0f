// The high-availability cluster library: state tests of the HA package, the
// process priority raise, the HA configuration file, the HA resource locks
// and small utilities. Messages go to syslog as "[HA-<level>] <module>:<line>: ".
#pragma once

#include <stdio.h>

#include "kestcore/hash.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#else
#include <stdbool.h>
#endif

// ---- State tests and process priority ----------------------------------

#define HA_RUNNING_FLAG "/tmp/.ha.running"
#define HA_NOT_RUNNING_FLAG "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_FLAG "/tmp/ha_role_active"
#define HA_SAFE_MODE_FILE "/var/lib/ha/ha.safemode.info"
#define HA_PASSIVE_BINDING_FLAG "/tmp/.ha_passive_is_binding"
#define HA_STATUS_FILE "/tmp/.ha.status"
#define HA_IP_LOCAL_FILE "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_FILE "/var/lib/ha//ip.remote"
#define HA_COROSYNC_PID_FILE "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE "/var/run/pacemaker.pid"

// "BINDING" value of a finished binding.
#define HA_BINDING_DONE 7

int HAIsRunning(void);
int HAIsActiveRole(void);
int HAIsCorosyncAlive(void);
int HAIsPacemakerAlive(void);
int HAIsClusterRunning(void);
int HAIsSafeMode(void);
int HABindingProgressGet(int *progress);
int HABindingProgressSet(int progress);
int HAUnbindingProgressGet(int *progress);
int HAUnbindingProgressSet(int progress);
int HAIsBinding(void);
int HAFileHasLine(const char *path, const char *text);
int HAIsHAAddress(const char *address);

// Whether the calling process is a storage web API handler to be raised.
int HACheckIfChangePriority(void);
// Fills nice, I/O priority and one OOM value (the other stays as the caller
// set it, INT_MIN by convention); 1, or 0 on failure.
int HAGetPriority(int *nice, int *ioPriority, int *oomScoreAdj, int *oomAdj);
// INT_MIN in an OOM value means that value is not written.
void HASetPriority(int nice, int ioPriority, int oomScoreAdj, int oomAdj);

void HALogPrint(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Configuration file -------------------------------------------------

#define HA_CONF_FILE "/usr/kest/etc/packages/Twinlight/ha.conf"
#define HA_CONF_CACHE_FILE "/tmp/.ha.conf"
#define HA_CONF_PACKAGE_FILE "/var/packages/Twinlight/target/etc/ha.conf"
#define HA_SAVED_HOSTNAME_TMP_FILE "/tmp/.ha.hostname.original"
#define HA_SAVED_HOSTNAME_FILE "/var/lib/ha/ha.hostname.original"

// Conf types: 0 to 29 single keys, 30 to 40 keys with an index 0 to 11,
// 41 to 48 virtual types for the local or the remote node.
typedef enum {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOSTNAME = 43,
    HA_CONF_REMOTE_HOSTNAME = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_TYPE_INVALID = 49,
} HA_CONF_TYPE;

#define HA_CONF_FIRST_INDEXED HA_CONF_HA_IF
#define HA_CONF_LAST_REAL HA_CONF_MAC1
#define HA_CONF_LAST_VIRTUAL HA_CONF_REMOTE_MAC
// Values per indexed key.
#define HA_CONF_INDEXES 12
// Buffer sizes of the key name and of one value read from a file.
#define HA_CONF_KEY_SIZE 32
#define HA_CONF_VALUE_SIZE 1024
#define HA_HOSTNAME_SIZE 64

typedef struct {
    const char *szKey;  // base name; indexed keys append the index
    int width;          // bytes of one value in HAConfRecord, terminator included
} HA_CONF_KEY;

// Real conf types 0 to 40, in type order.
extern const HA_CONF_KEY HAConfKeyTable[HA_CONF_LAST_REAL + 1];

// The whole configuration: types 0 to 19, the indexed types 30 to 40, then
// types 20 to 29.
typedef struct {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[HA_CONF_INDEXES][16];
    char ha_ip[HA_CONF_INDEXES][20];
    char ha_netmask[HA_CONF_INDEXES][20];
    char ha_if_enabled[HA_CONF_INDEXES][8];
    char ha_bond_if[HA_CONF_INDEXES][16];
    char ha_bond_ip[HA_CONF_INDEXES][20];
    char ha_bond_netmask[HA_CONF_INDEXES][20];
    char ha_bond_if_enabled[HA_CONF_INDEXES][8];
    char ha_mac[HA_CONF_INDEXES][18];
    char mac0[HA_CONF_INDEXES][18];
    char mac1[HA_CONF_INDEXES][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
} HAConfRecord;

// HA node types and the conf type of their host names.
typedef enum {
    HA_NODE_LOCAL = 1,
    HA_NODE_REMOTE = 2,
    HA_NODE_HOST0 = 3,
    HA_NODE_HOST1 = 4,
} HA_NODE_TYPE;

int HAConfGet(int confType, int index, char *buf, int size);
int HAConfSet(int confType, int index, const char *value);
bool HAConfTypeMap(int confType, int *realType);
bool HAConfKeyNameGet(int realType, int index, char *buf);
bool HAConfFileValueGet(const char *path, const char *key, char *buf);
int HAConfRead(HAConfRecord *record);
int HAConfWrite(const HAConfRecord *record);
int HAConfReset(void);
int HAConfHashSet(PWLIBSZHASH *pHash, int realType, const char *value, int index);
int HAConfHashCommit(PWLIBSZHASH hash);
int HAHostDirectionGet(void);
int HANodeTypeToConfType(int nodeType);
int HASavedHostnameGet(char *buf);
int HANetHostnameGet(char *buf);
int HASnprintf(char *buf, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// ---- Resource locks and utilities ---------------------------------------

typedef enum {
    HA_RESOURCE_LOCK_SPACE = 0,
    HA_RESOURCE_LOCK_HDINFOSET = 1,
    HA_RESOURCE_LOCK_MDINFOSET = 2,
    HA_RESOURCE_LOCK_IFINFOSET = 3,
    HA_RESOURCE_LOCK_NODEINFOSET = 4,
    HA_RESOURCE_LOCK_UPGRADE = 5,
    HA_RESOURCE_LOCK_KESTLOG_SEND = 6,
    HA_RESOURCE_LOCK_SPACE_CHECK_TASK = 7,
    HA_RESOURCE_LOCK_LOAD_OVERVIEW = 8,
    HA_RESOURCE_LOCK_LOAD_SPACE = 9,
    HA_RESOURCE_LOCK_CRM_OPERATION = 10,
    HA_RESOURCE_LOCK_DISK_INFO = 11,
    HA_RESOURCE_LOCK_HB_OPERATION = 12,
    HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF = 13,
} HA_RESOURCE_LOCK_TYPE;

#define HA_RESOURCE_LOCK_DIR "/tmp/ha/"
// The HA package's directory of locks and state in "/tmp", named as a link
// would be (without a trailing slash).
#define HA_TMP_DIR "/tmp/ha"

int HAResourceLockIndex(int lockType);
// A held lock is the open stream stored at *pStream (null while none is held).
int HAResourceLock(FILE **pStream, int lockType, int timeoutSec);
int HAResourceUnlock(FILE **pStream);
int HAFileLinePop(const char *path, char *buf, int size);
int HAEnvSet(void);
// The link text is not terminated: give one byte less than a cleared buffer.
int HAProcExePathGet(int pid, char *buf, int size);

// ---- Cluster resource manager commands ---------------------------------

#define HA_CRM_BIN_DIR "/var/packages/Twinlight/target/usr/bin/"
#define HA_CRM_CIBADMIN HA_CRM_BIN_DIR "cibadmin"
#define HA_CRM_CRM HA_CRM_BIN_DIR "crm"
#define HA_CRM_CRM_RESOURCE HA_CRM_BIN_DIR "crm_resource"
#define HA_CRM_CRM_NODE HA_CRM_BIN_DIR "crm_node"
#define HA_CRM_COROSYNC_OBJCTL HA_CRM_BIN_DIR "corosync-objctl"
#define HA_CRM_OCF_ROOT "/var/packages/Twinlight/target/lib/ocf"
#define HA_CRM_IPADDR_AGENT HA_CRM_OCF_ROOT "/resource.d/tarnwell/IPaddr2"
#define HA_STANDBY_FAILED_FILE "/var/lib/ha/ha_standby_failed"
#define HA_CRM_TEXT_SIZE 1024

typedef enum {
    HA_CRM_RULE_SYNC_DONE = 0,
    HA_CRM_RULE_SPACE_SYNC = 1,
    HA_CRM_RULE_SERV_FAIL = 2,
    HA_CRM_RULE_MEMSIZE = 3,
    HA_CRM_RULE_PING_SERVER = 4,
    HA_CRM_RULE_SB = 5,
    HA_CRM_RULE_VER_MISMATCH = 6,
} HA_CRM_RULE;

typedef bool (*HACrmQuery)(const char *name);

bool HACrmIsResourceManaged(const char *resource);
bool HACrmHasTargetRole(const char *resource);
bool HACrmIsConstraintExist(const char *id);
bool HACrmIsIPUnmanaged(void);
bool HACrmHasFailedOps(int nodeType);
bool HACrmIsNodeExist(int nodeType);
bool HACrmIsConstraintOnNode(int nodeType, int rule);
bool HACrmHasRuleConstraint(int nodeType);
bool HACrmIsResourceRunningOn(const char *node, const char *resource);
bool HACrmIsResourceRunning(const char *resource);
// argv[0] is the program to run; the query is asked with name.
bool HACrmRunUntil(const char *name, HACrmQuery query, bool expected, char *const argv[]);
bool HACrmIPaddrAction(int stop);
int HACrmSetIPManaged(bool manage);
int HACrmManageIP(void);
int HACrmUnmanageIP(void);
int HACrmRestartIP(void);
int HACrmCleanState(void);
int HACrmConstraintSet(int add, int nodeType, int rule);
int HACrmConstraintRemoveAll(int nodeType);
int HACrmAdminEpochIncrease(void);
int HACrmNodeOnline(int nodeType);
bool HACrmStandby(int nodeType);
bool HACrmWaitLocalActive(void);
int HAUnbindRemote(const char *reason);
bool HACrmRuleIdGet(char *buf, int rule, const char *host);

// ---- Node status and role ----------------------------------------------

#define HA_NODE_STATUS_FILE "/tmp/ha/ha_node_status"
#define HA_SYNC_LOG_DIR "/var/lib/ha/sync/"

typedef enum {
    HA_NODE_STATUS_UNKNOWN = 0,
    HA_NODE_STATUS_STANDALONE = 1,
    HA_NODE_STATUS_NONE = 2,
    HA_NODE_STATUS_ONLINE = 3,
    HA_NODE_STATUS_WARNING_ONLINE = 4,
    HA_NODE_STATUS_WARNING_OFFLINE = 5,
    HA_NODE_STATUS_OFFLINE = 6,
    HA_NODE_STATUS_ERROR = 7,
} HA_NODE_STATUS;

#define HA_CRM_ST_UNCLEAN 0x02
#define HA_CRM_ST_ONLINE 0x04
#define HA_CRM_ST_OFFLINE 0x08
#define HA_CRM_ST_STANDBY 0x10
#define HA_CRM_ST_ONFAIL 0x20
#define HA_CRM_ST_PENDING 0x40

typedef enum {
    HA_NODE_ROLE_NONE = 0,
    HA_NODE_ROLE_END = 1,
    HA_NODE_ROLE_ALL_RUNNING = 2,
    HA_NODE_ROLE_ONLINE = 3,
    HA_NODE_ROLE_START = 4,
    HA_NODE_ROLE_SAFE_MODE = 5,
} HA_NODE_ROLE;

typedef enum {
    HA_CLUSTER_BOTH_ONLINE = 1,
    HA_CLUSTER_MIXED = 2,
    HA_CLUSTER_ERROR = 3,
    HA_CLUSTER_NO_PAIR = 4,
    HA_CLUSTER_ONE_ABSENT = 5,
} HA_CLUSTER_STATE;

const char *HANodeStatusName(int status);
bool HANodeHostnameGet(int nodeType, char *buf, int size);
int HANodeCrmStatusGet(const char *host);
int HANodeStatusGet(int nodeType);
int HANodeRoleGet(int nodeType);
int HALocalRoleGet(void);
int HAClusterStateGet(void);
int HANodeSyncLogPathGet(int nodeType, int kind, char *buf, int size);

// ---- Node settings -----------------------------------------------------

typedef enum {
    HA_IF_TYPE_ETH = 0,
    HA_IF_TYPE_BOND = 1,
    HA_IF_TYPE_OVS_ETH = 2,
    HA_IF_TYPE_OVS_BOND = 3,
    HA_IF_TYPE_NONE = 4,
} HA_IF_TYPE;

typedef enum {
    HA_IF_CONF_NAME = 0,
    HA_IF_CONF_IP = 1,
    HA_IF_CONF_NETMASK = 2,
    HA_IF_CONF_ENABLED = 3,
} HA_IF_CONF_KIND;

typedef struct {
    int type;
    int index;
} HAIfName;

typedef struct {
    char szIf[16];
    char szIp[20];
    char szNetmask[20];
    int reserved;
} HAIfRecord;

#define HA_IF_RECORDS 12

int HAGetSn(int custom, char *buf, int size);
int HAHeartbeatIfGet(char *buf, int size);
int HAHostnameConfGet(char *buf, int size);
int HAHostnameConfSet(const char *host);
int HAHostnameGet(char *buf, int size, int local);
int HAMainIfGet(char *buf, int size);
int HAIfTypeGet(const char *ifName);
int HAIfNameParse(const char *ifName, HAIfName *out);
int HAIfConfGet(int kind, const char *ifName, char *buf, int size);
int HAIfAddrGet(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize,
                int *enabled);
int HAIfAddrSet(const char *ifName, const char *ip, const char *netmask, int enable);
int HAIfListGet(HAIfRecord *records, int count);
int HAIfMacGet(unsigned int index, char *buf, int size);
int HAConfRemoteClean(void);

#ifdef __cplusplus
}

// The unit's saved host name; empty on failure.
std::string HASavedHostname();
// The formatted text, cut to 4095 bytes.
std::string HAStringFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

#include <set>
// The live nodes' names replace *nodes; their number, or -1 (set unchanged).
int HACrmNodeList(std::set<std::string> *nodes);
#endif
