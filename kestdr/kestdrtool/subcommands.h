// The handlers of kestdrtool's subcommands: (count of the words after the
// subcommand name, those words) → the exit status.
#pragma once

namespace KestDRTool {

using Handler = int (*)(int argc, char **argv);

int PrintUsage(int argc, char **argv);

// Target hooks.
int PlanDeleteByTarget(int argc, char **argv);
int PlanChangeTarget(int argc, char **argv);
int TestDeleteByTarget(int argc, char **argv);
int TestChangeTarget(int argc, char **argv);
int IsOriginTarget(int argc, char **argv);
int IsRecoveryTarget(int argc, char **argv);
int LunGetAppAware(int argc, char **argv);
int LunSetAppAware(int argc, char **argv);
int LunGetLocalSchedTaskId(int argc, char **argv);

// Hard and soft checks: 1 refuse (or busy), 0 allow.
int PoweroffHardCheck(int argc, char **argv);
int PoweroffSoftCheck(int argc, char **argv);
int ShareDeleteHardCheck(int argc, char **argv);
int ShareRenameHardCheck(int argc, char **argv);
int ShareRenameSoftCheck(int argc, char **argv);
int ShareTransformCheck(int argc, char **argv);
int LUNDeleteHardCheck(int argc, char **argv);
int LunSubvolConvertHardCheck(int argc, char **argv);
int StopOrWait(int argc, char **argv);

}  // namespace KestDRTool
