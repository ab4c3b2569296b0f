// A small command-line driver of the transfer engine for the demo and the
// end-to-end tests, until the replica tools exist. Not part of the package.
//
//   transfer_driver receive-token PATH
//       starts the receive service and prints a receive token for PATH
//   transfer_driver send [--tls] [--port N] [--parent P] [--clone C]... HOST TOKEN SNAP...
//       sends the chain of snapshots, printing progress from the status file
//       once a second; the exit status is the send's result (0, a transfer
//       code, 249 paused, 250 stopped)
//   transfer_driver status TOKEN      prints "state errcode sync_size total pid"
//   transfer_driver pause TOKEN | stop TOKEN
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/sync_status.h"
#include "send/snap_send.h"

namespace {

using namespace KestBtrfsReplica;

const char *const kStateWords[] = {"StandBy", "Process", "Fail", "Stop", "Pause", "Finish"};

const char *stateWord(int state) {
    return state >= 0 && state <= 5 ? kStateWords[state] : "Unknown";
}

int usage() {
    fprintf(stderr,
            "usage: transfer_driver receive-token PATH\n"
            "       transfer_driver send [--tls] [--port N] [--parent P] [--clone C]... HOST "
            "TOKEN SNAP...\n"
            "       transfer_driver status|pause|stop TOKEN\n");
    return 2;
}

int receiveToken(const std::string &path) {
    if (SnapReceiver::startService() != 0) {
        fprintf(stderr, "the receive service cannot be started\n");
        return 1;
    }
    std::string token;
    const int ret = RecvToken::genRecvToken(path, token);
    if (ret != 0) {
        fprintf(stderr, "no receive token for %s (%d)\n", path.c_str(), ret);
        return 1;
    }
    printf("%s\n", token.c_str());
    return 0;
}

bool readStatus(const std::string &token, int &state, int &err, uint64_t &synced, uint64_t &total) {
    SyncStatus status(token);
    return status.getStateAndProgress(state, err, synced, total);
}

void printProgress(const std::string &token) {
    int state = -1, err = 0;
    uint64_t synced = 0, total = 0;
    if (!readStatus(token, state, err, synced, total)) return;
    // The sender records its progress only every few dozen MiB; once it has
    // finished, the whole stream went out.
    if (state == 5) synced = total;
    printf("  %-7s %8.1f MiB of %8.1f MiB", stateWord(state), synced / 1048576.0,
           total / 1048576.0);
    if (state == 2) printf("  (error %d)", err);
    printf("\n");
    fflush(stdout);
}

int waitForSend(pid_t pid, const std::string &token) {
    time_t lastPrint = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            printProgress(token);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) return 1;
        if (time(nullptr) != lastPrint) {
            lastPrint = time(nullptr);
            printProgress(token);
        }
        usleep(100 * 1000);
    }
}

int send(int argc, char **argv) {
    bool tls = false;
    int port = SNAP_REPLICA_PORT;
    std::string parent;
    std::vector<std::string> clones;
    int i = 0;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string opt = argv[i];
        if (opt == "--tls") {
            tls = true;
        } else if (i + 1 < argc && opt == "--port") {
            port = atoi(argv[++i]);
        } else if (i + 1 < argc && opt == "--parent") {
            parent = argv[++i];
        } else if (i + 1 < argc && opt == "--clone") {
            clones.push_back(argv[++i]);
        } else {
            return usage();
        }
    }
    if (argc - i < 3) return usage();
    const std::string host = argv[i], token = argv[i + 1];
    const std::vector<std::string> snapshots(argv + i + 2, argv + argc);

    auto sender = std::make_unique<SnapSender>();
    const int prepared = sender->prepareToSend(token, host, port, tls);
    if (prepared != 0) {
        fprintf(stderr, "cannot prepare the send: %d\n", prepared);
        return prepared;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) _exit(sender->sendSnapshot(token, snapshots, parent, clones));
    // The send process owns the connection from here on.
    sender.reset();
    return waitForSend(pid, token);
}

int status(const std::string &token) {
    int state = -1, err = 0, pid = -1;
    uint64_t synced = 0, total = 0;
    if (!readStatus(token, state, err, synced, total)) return 1;
    SyncStatus(token).getPid(pid);
    printf("%d %d %llu %llu %d\n", state, err, static_cast<unsigned long long>(synced),
           static_cast<unsigned long long>(total), pid);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "receive-token") return receiveToken(argv[2]);
    if (command == "send") return send(argc - 2, argv + 2);
    if (command == "status") return status(argv[2]);
    if (command == "pause") return SnapSender::pauseSend(argv[2]);
    if (command == "stop") return SnapSender::stopSend(argv[2]);
    return usage();
}
