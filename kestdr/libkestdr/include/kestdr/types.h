// Enumerations shared by plans, operations and their answers.
#pragma once

namespace KestDR {

// The role of this unit in a plan.
enum DRRole { DR_ROLE_UNKNOWN = 0, DR_ROLE_MAIN_SITE = 1, DR_ROLE_DR_SITE = 2 };

// What a plan protects.
enum DRProtectedTargetType {
    DR_TARGET_UNKNOWN = 0,
    DR_TARGET_LUN = 1,
    DR_TARGET_SHARE = 2,
    DR_TARGET_VOLUME = 3
};

// Who made the plan.
enum DRSolutionType {
    DR_SOLUTION_UNKNOWN = 0,
    DR_SOLUTION_KESTDR = 1,
    DR_SOLUTION_SRM = 2,
    DR_SOLUTION_KESTSYSTEMDR = 4
};

// The state of a plan's site.
enum DRPlanStatus {
    DR_PLAN_STATUS_UNKNOWN = 0,
    DR_PLAN_STATUS_NORMAL = 1,      // main site writable, DR site receiving
    DR_PLAN_STATUS_FAILOVERED = 2,  // the DR site took over
    DR_PLAN_STATUS_TESTING = 3,     // a test failover target exists
    DR_PLAN_STATUS_BROKEN = 4,      // the replica is missing or unusable
    DR_PLAN_STATUS_DELETING = 5
};

// The operation running on a plan; one at a time, none = ready.
enum DRPlanOPStatus {
    DR_OP_READY = 0,
    DR_OP_CREATE = 0x2,
    DR_OP_DELETE = 0x4,
    DR_OP_EDIT = 0x8,
    DR_OP_SYNC = 0x10,
    DR_OP_SWITCHOVER = 0x20,
    DR_OP_FAILOVER = 0x40,
    DR_OP_TESTFAILOVER = 0x200,
    DR_OP_CLEANUP_TESTFAILOVER = 0x400,
    DR_OP_REPROTECT = 0x2000,
    DR_OP_EXPORT = 0x4000,
    DR_OP_IMPORT = 0x8000,
    DR_OP_STOP = 0x10000
};

}  // namespace KestDR
