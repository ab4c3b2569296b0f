// Result codes of the abstract replica's operations (ReplicaBase), above the
// engine's own (1000..1100, error_code.h), which also pass through them. 0 is
// success.
#pragma once

namespace KestSnapReplica {
namespace ERR {

enum ErrCode : int {
    ERR_SUCCESS = 0,
    ERR_BAD_PARAMETERS = 2000,          // Send, Export, Import, setSnapReplicaAdditional
    ERR_FORK_WORKER = 2001,             // the worker of a transfer could not be started
    ERR_UPDATE_ADDITIONAL = 2002,       // the record's additional could not be stored
    ERR_LIST_CONF = 2003,               // replica records could not be listed or read
    ERR_SNAP_META = 2004,               // a snapshot metadata hook failed
    ERR_SNAP_INVALID = 2005,            // the local snapshot is not valid
    ERR_REMOTE_HAS_SNAP = 2006,         // the peer already holds the snapshot
    ERR_REPLICA_INVALID = 2007,         // the type finds the replica not usable
    ERR_DEMOTE = 2008,                  // demoting this side failed
    ERR_PROMOTE = 2009,                 // promoting this side failed
    ERR_UPDATE_PROMOTE = 2010,          // the follow-up of a promotion failed
    ERR_SET_ROLE_RECEIVER = 2011,       // recording this side as receiver failed
    ERR_DELETE_CONF = 2013,             // deleting the record failed
    ERR_VALIDATE_REPLICA = 2014,        // the type rejected the pair of records
    ERR_GET_REMOTE = 2015,              // fetching or validating the peer's record failed
    ERR_GET_PROGRESS = 2016,            // the progress could not be read
    ERR_STOP_SYNC = 2017,               // a running send could not be stopped
    ERR_REMOTE_NOT_EXIST = 2018,        // the peer does not know the replica
    ERR_SEND_BEGIN = 2019,              // the send failed to begin
    ERR_SEND = 2020,                    // the transfer of a send failed
    ERR_FIND_PARENT = 2021,             // parent and clone sources could not be found
    ERR_EXPORT_BEGIN = 2022,            // the export failed to begin
    ERR_RECV_POST_ACTION = 2025,        // the action after a send or an import failed
    ERR_IMPORT = 2026,                  // the import failed
    ERR_SEND_BEGIN_UNREACHABLE = 2028,  // the send failed to begin: peer unreachable
    ERR_UNKNOWN = 2099,                 // plan-info writes, sender role, workers' start value
};

}  // namespace ERR
}  // namespace KestSnapReplica
