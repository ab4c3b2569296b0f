// The HA resource lock files, one per lock type.
#pragma once

namespace kestcluster {

// The lock type is the index, so the order must not change. HAResourceLockIndex takes its range
// from the table's size: 14 entries allow types 0 to 13, and an entry added at the end extends it.
constexpr const char *kResourceLockFiles[] = {
    "/tmp/ha/.ha.space.lock",         "/tmp/ha/.ha.hdinfoset.lock",
    "/tmp/ha/.ha.mdinfoset.lock",     "/tmp/ha/.ha.ifinfoset.lock",
    "/tmp/ha/.ha.nodeinfoset.lock",   "/tmp/ha/.ha.upgrade.lock",
    "/tmp/ha/.ha.kestlog.send.lock",  "/tmp/ha/.ha.space.check.task.lock",
    "/tmp/ha/.ha.load_overview.lock", "/tmp/ha/.ha.load_space.lock",
    "/tmp/ha/.ha.crm_operation.lock", "/tmp/ha/.ha.disk_info.lock",
    "/tmp/ha/.ha.hb_operation.lock",  "/tmp/ha/.ha.user_action_impact_conf.lock",
};

}  // namespace kestcluster
