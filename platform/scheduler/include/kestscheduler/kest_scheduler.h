// Stand-in for the operating system's task scheduler: numbered tasks per
// unit in "/usr/kest/etc/scheduler/tasks.json" (root only). A task made with
// a run (times and a command) is run at its times by the scheduler service
// kestschedulerd, which every unit starts; a task without one is only kept.
// Failures record the core library's error state.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// When a task runs: every repeatMin minutes (1 to 1440) counted from the
// moment the run was set, on the week days of weekDays (bit 0 Sunday ...
// bit 6 Saturday; 1 to 127).
typedef struct _tag_KESTSCHEDTIME_ {
    int repeatMin;
    int weekDays;
} KESTSCHEDTIME;

// A new task for owner (e.g. a plan id) named name; its id (>= 1), or -1.
int KESTSchedTaskCreate(const char *owner, const char *name);
// A new task that runs argv (null-terminated; argv[0] the absolute path of a
// program, run as root without a shell) at when's times; its id, or -1 with
// 0x0D00 for a bad time or command.
int KESTSchedTaskCreateRun(const char *owner, const char *name, const KESTSCHEDTIME *when,
                           const char *const *argv);
// Gives an existing task a new run counted from now; with when or argv null
// the task is kept and no longer runs. 0, or -1 with 0x0D00 (a bad time or
// command), 0x0700 (no such task) or 0x0900/0x0B00 (the store).
int KESTSchedTaskSetRun(int id, const KESTSCHEDTIME *when, const char *const *argv);
// >= 0 once the task is gone; < 0 with 0x0D00 (bad id), 0x0700 (no such
// task) or 0x0900/0x0B00 (the store cannot be read or written).
int KESTSchedTaskRemove(int id);
// 1 when the task exists, 0 when not, -1 when the store cannot be read.
int KESTSchedTaskExists(int id);

// Tests keep their tasks in a file of their own.
void KESTSchedSetStorePath(const char *path);

#ifdef __cplusplus
}
#endif
