#include "worker_identity.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace KestDR {

unsigned long long ProcessStartTime(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name may hold blanks and ')': fields restart after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Field 3 is the state; the start time is field 22.
    char state = 0;
    fields >> state;
    if (state == 'Z' || state == 'X') return 0;
    for (int i = 4; i <= 21 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    if (!(fields >> start)) return 0;
    return start;
}

bool IsWorkerAlive(pid_t pid, unsigned long long startTime) {
    return pid > 0 && startTime != 0 && ProcessStartTime(pid) == startTime;
}

}  // namespace KestDR
