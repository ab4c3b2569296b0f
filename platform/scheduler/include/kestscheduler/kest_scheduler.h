// Stand-in for the operating system's task scheduler: it keeps numbered
// tasks per unit in "/usr/kest/etc/scheduler/tasks.json" (root only) and
// never fires them. Failures record the core library's error state.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A new task for owner (e.g. a plan id) named name; its id (>= 1), or -1.
int KESTSchedTaskCreate(const char *owner, const char *name);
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
