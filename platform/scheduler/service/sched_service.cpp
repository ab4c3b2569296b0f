/*
 * Starts due tasks as child processes and follows them to their end. On each pass RunDue reads the
 * store afresh and compares each run's latest due number with the one kept in known_; StartDue may
 * skip a new one, and Start forks and enters the child in children_. Reap takes ended children out
 * again, so it should come before RunDue, or a finished task still counts as running.
 * SecondsToNextRun relies on the numbers RunDue left behind. No lock guards this state, so the
 * calls belong on one thread.
 */
#include "sched_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "json_ext.h"
#include "store/task_store.h"

namespace KestSched {

namespace {

// A task's id from its key in the store: decimal digits only.
bool idOf(const std::string &key, int &id) {
    // Nine digits at most keep the value within int, so stoi cannot throw: 999999999 still fits.
    if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos)
        return false;
    id = std::stoi(key);
    return id >= 1;
}

// The task's owner and name as logged (JSON text, so nothing in them can
// forge a log line).
std::string labelOf(const Json::Value &task) {
    Json::Value label(Json::arrayValue);
    label.append(task["owner"]);
    label.append(task["name"]);
    return JsonExt::toString(label);
}

std::string commandText(const TaskRun &run) {
    // As a JSON array the words keep their borders, so one word with a space in it does not look
    // like two.
    Json::Value words(Json::arrayValue);
    for (const std::string &word : run.GetCommand()) words.append(word);
    return JsonExt::toString(words);
}

// In the child: a clean start for the command, which runs as root with
// nothing of the service but its ids.
[[noreturn]] void execCommand(const std::vector<char *> &argv) {
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal stays blocked across execve. The service blocks SIGTERM and others for its
    // signalfd, and the command would inherit that.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // If the service had a standard descriptor closed, open may have returned 0, 1 or 2
        // itself; closing that would undo the redirection.
        if (null > STDERR_FILENO) close(null);
    }
    // A session of its own keeps the command apart from the service's terminal and process group.
    setsid();
    if (chdir("/") == 0) {
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char home[] = "HOME=/";
        char *const env[] = {path, home, nullptr};
        execve(argv[0], argv.data(), env);
    }
    // Reached only when chdir or execve fails. _exit skips the exit handlers and stdio buffers
    // copied from the parent; Reap then logs status 127.
    _exit(127);
}

}  // namespace

SchedService::SchedService(const std::string &storePath, int minuteSeconds, time_t started)
    : storePath_(storePath), minuteSeconds_(minuteSeconds), started_(started) {}

void SchedService::RunDue(time_t now) {
    Json::Value store;
    {
        // The reader lives only in this block, so it is gone before any task is started.
        TaskStore reader(storePath_, false);
        if (!reader.Read(store)) {
            if (!storeBad_)
                syslog(LOG_ERR, "%s:%d cannot read the task store [%s]: no task runs until it can",
                       __FILE_NAME__, __LINE__, storePath_.c_str());
            storeBad_ = true;
            // known_ stays untouched, so the run numbers survive until the store can be read
            // again.
            return;
        }
    }
    if (storeBad_)
        syslog(LOG_NOTICE, "%s:%d the task store [%s] reads again", __FILE_NAME__, __LINE__,
               storePath_.c_str());
    storeBad_ = false;

    // Both sets are built anew, so a task that was removed or lost its run drops out at the swap
    // below.
    std::map<int, Known> seen;
    std::set<int> unusable;
    const Json::Value &tasks = store["tasks"];
    for (const std::string &key : tasks.getMemberNames()) {
        int id = 0;
        const Json::Value &task = tasks[key];
        if (!idOf(key, id) || !task.isObject() || !task.isMember("run")) continue;
        Known known;
        if (!known.run.FromJson(task["run"])) {
            if (unusable_.count(id) == 0)
                syslog(LOG_ERR, "%s:%d task [%d] %s has no usable run: it is not run",
                       __FILE_NAME__, __LINE__, id, labelOf(task).c_str());
            unusable.insert(id);
            continue;
        }
        const auto earlier = known_.find(id);
        // An unchanged run keeps its number. A new or changed one starts from what was due at
        // service start: with since 1000, a period of 900 and a start at 2900 that is run 2, so
        // runs 1 and 2 are not made up. A run set after the start begins at 0.
        known.lastRun =
            earlier != known_.end() && earlier->second.run.ToJson() == known.run.ToJson()
                ? earlier->second.lastRun
                : known.run.LastDueAt(started_, minuteSeconds_);
        const long due = known.run.LastDueAt(now, minuteSeconds_);
        // If lastRun is 2 and due is 5, only run 5 is started; 3 and 4 are passed over.
        if (due > known.lastRun) {
            // Advanced before StartDue, so a run that is skipped or fails to start is not tried
            // again on the next pass.
            known.lastRun = due;
            StartDue(id, labelOf(task), known.run, due);
        }
        seen[id] = known;
    }
    known_.swap(seen);
    unusable_.swap(unusable);
}

void SchedService::StartDue(int id, const std::string &label, const TaskRun &run, long due) {
    const time_t at = run.DueTime(due, minuteSeconds_);
    // The day is judged by the time the run was due, so one due just before midnight and noticed
    // after it still belongs to the earlier day.
    if (!run.RunsOnDayOf(at)) return;
    if (IsRunning(id)) {
        syslog(LOG_WARNING, "%s:%d task [%d] %s still runs: its run due at %lld is skipped",
               __FILE_NAME__, __LINE__, id, label.c_str(), static_cast<long long>(at));
        return;
    }
    Start(id, label, run, at);
}

void SchedService::Start(int id, const std::string &label, const TaskRun &run, time_t due) {
    // The pointers refer to the strings inside run, which must stay alive until fork has copied
    // them; execve needs the closing null.
    std::vector<char *> argv;
    for (const std::string &word : run.GetCommand())
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) execCommand(argv);
    // A failed fork leaves no entry in children_, so the task does not count as running.
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d task [%d] %s cannot start: %s", __FILE_NAME__, __LINE__, id,
               label.c_str(), strerror(errno));
        return;
    }
    children_[pid] = Child{id, label};
    syslog(LOG_INFO, "%s:%d task [%d] %s due at %lld started as pid %d: %s", __FILE_NAME__,
           __LINE__, id, label.c_str(), static_cast<long long>(due), static_cast<int>(pid),
           commandText(run).c_str());
}

bool SchedService::IsRunning(int id) const {
    for (const auto &child : children_)
        if (child.second.task == id) return true;
    return false;
}

void SchedService::Reap() {
    int status = 0;
    pid_t pid;
    // Several children may end behind one SIGCHLD, so this collects until waitpid has no more.
    // WNOHANG keeps it from waiting for those still running.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        const auto child = children_.find(pid);
        if (child == children_.end()) continue;
        const int id = child->second.task;
        const char *label = child->second.label.c_str();
        if (WIFEXITED(status))
            syslog(WEXITSTATUS(status) == 0 ? LOG_INFO : LOG_WARNING,
                   "%s:%d task [%d] %s ended: exit status %d", __FILE_NAME__, __LINE__, id, label,
                   WEXITSTATUS(status));
        else
            syslog(LOG_WARNING, "%s:%d task [%d] %s ended: signal %d", __FILE_NAME__, __LINE__, id,
                   label, WTERMSIG(status));
        // Comes last, because label points into this entry.
        children_.erase(child);
    }
}

time_t SchedService::SecondsToNextRun(time_t now, time_t maxWait) const {
    // Runs that fell due meanwhile wait for the store to read again.
    if (storeBad_) return maxWait;
    time_t wait = maxWait;
    for (const auto &known : known_) {
        // Runs on days outside the mask count here too; the service then wakes, and StartDue
        // passes them over.
        const time_t next = known.second.run.DueTime(known.second.lastRun + 1, minuteSeconds_);
        // An overdue run gives 0 and not a negative wait, which poll in the service's loop would
        // take as no time limit.
        wait = std::min(wait, std::max<time_t>(next - now, 0));
    }
    return wait;
}

}  // namespace KestSched
