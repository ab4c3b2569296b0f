/*
 * Maps command words to numeric codes, runs an operation and prints how it went, and polls a
 * plan's stored state until it is ready.
 */
#include "tool_common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "json_ext.h"

namespace KestDRTool {

int ToTargetType(const std::string &word) {
    // The match is exact and case-sensitive, so "LUN" gives 0.
    if (word == "lun") return 1;
    if (word == "share") return 2;
    if (word == "volume") return 3;
    return 0;
}

int ToSolutionType(const std::string &word) {
    if (word == "kestdr") return 1;
    if (word == "srm") return 2;
    if (word == "kestsystemdr") return 4;
    return 0;
}

int ArgFormatError() {
    std::cerr << "Arg format error." << std::endl;
    return -1;
}

// Takes ownership of op, so it must come from new and not be used afterwards. Failure shows only
// in the printed text.
int RunOperationAndPrint(KestDR::DROperation *op) {
    if (op == nullptr) {
        std::cout << "Null pointer" << std::endl;
        return 0;
    }
    if (op->Run(false)) {
        std::cout << "success" << std::endl;
        const Json::Value resp = op->GetResponse();
        if (!resp.isNull()) std::cout << "resp: [" << JsonExt::toString(resp) << "]" << std::endl;
    } else {
        std::cout << "err [" << JsonExt::toString(op->GetErr()) << "]" << std::endl;
    }
    delete op;
    return 0;
}

KestDR::PlanOPStatus ReadPlanOPStatus(const std::string &planId) {
    return KestDR::ReplicaOPInfoAccessor(planId).GetReplicaOPInfo().GetOPStatus();
}

int WaitPlanReady(const std::string &planId) {
    for (int i = 0; i < 30; ++i) {
        // Each try reads the state afresh, so a change made by another process is seen.
        if (ReadPlanOPStatus(planId).IsReady()) return 0;
        sleep(1);
    }
    return 1;
}

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        // Saved first because the calls made while logging may change errno.
        const int err = errno;
        LOG_WARN_TAG("RealPath", "Failed to get realpath, errno = %s", strerror(err));
        return std::string();
    }
    return resolved;
}

}  // namespace KestDRTool
