// The codes the DR plan library answers, as the tests compare them: the
// numbers are the contract with the tools and peers, so they are written out
// here rather than taken from the library's own header.
#pragma once

namespace PlanCodes {

constexpr int kOk = 0;
constexpr int kBadParameter = 2;
constexpr int kPlanNotFound = 3;
constexpr int kPlanBusy = 4;
constexpr int kPeerError = 6;
constexpr int kPeerUnreachable = 7;
constexpr int kReplicaError = 8;
constexpr int kTargetNotFound = 9;
constexpr int kSnapshotNotFound = 10;
constexpr int kNotSupported = 11;
constexpr int kWrongRole = 14;
constexpr int kFileError = 18;
constexpr int kTargetProtected = 20;
constexpr int kWrongState = 21;
constexpr int kPeerPlanGone = 22;
constexpr int kNoSpace = 23;
constexpr int kServiceDown = 24;

}  // namespace PlanCodes
