// The shared runners of the DR plan tool: a request run on this unit's own
// web API, an operation object run in process, a cache printed; and the word
// tables of the command line.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "commands.h"
#include "json_ext.h"
#include "kestdrnode/sender.h"

namespace KestDRTool {

namespace {

// Seconds since the epoch with their fraction, so PrintCache can show runs shorter than a second.
// The system clock can be set, so a change between two calls ends up in the difference.
double wallSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

}  // namespace

// The request is printed before it runs, so it can be read even while the answer is awaited. A
// refused request gives -2, which the shell sees as 254, apart from the -1 (255) of a bad command
// line.
int SendRequest(const KestDRCore::Request &request) {
    std::cout << "req:" << std::endl << request.toJson().toStyledString() << std::endl;
    // These are whole seconds: a short request shows 0, or 1 if a second turned over while it ran.
    const time_t start = time(nullptr);
    const KestDRCore::Response response = KestDRNode::BaseSender::run(request);
    const time_t end = time(nullptr);
    std::cout << "resp:" << std::endl << response.toJson().toStyledString() << std::endl;
    std::cout << "cost time: " << static_cast<double>(end - start) << std::endl;
    return response.isSuccess() ? 0 : -2;
}

// Takes ownership: the operation must come from new and is deleted here. The result is 0 on
// failure too, so the outcome is read from the printed text.
int RunOperation(KestDR::DROperation *operation) {
    // Callers allocate with new (std::nothrow), so a failed allocation arrives here as null.
    if (operation == nullptr) {
        std::cout << "Null pointer" << std::endl;
        return 0;
    }
    if (operation->Run(false)) {
        std::cout << "scuuess" << std::endl;
        const Json::Value response = operation->GetResponse();
        if (!response.isNull())
            std::cout << "resp: [" << JsonExt::toString(response) << "]" << std::endl;
    } else {
        std::cout << "err [" << JsonExt::toString(operation->GetErr()) << "]" << std::endl;
    }
    delete operation;
    return 0;
}

void PrintCache(KestDR::Cache::PlanCache &cache, const std::vector<std::string> &namesToHide) {
    const double start = wallSeconds();
    std::cout << "cache [" << JsonExt::toString(Json::Value(cache.GetDescription()))
              << "]:" << std::endl;
    Json::Value data = cache.ReadCachedData();
    // removeMember expects an object, so cached data of another kind is printed whole.
    if (data.isObject())
        for (const std::string &name : namesToHide) data.removeMember(name);
    std::cout << data.toStyledString() << std::endl;
    std::cout << "cost time:" << wallSeconds() - start << std::endl;
}

int ToTargetType(const std::string &word) {
    if (word == "lun") return KestDR::DR_TARGET_LUN;
    if (word == "share") return KestDR::DR_TARGET_SHARE;
    if (word == "volume") return KestDR::DR_TARGET_VOLUME;
    return KestDR::DR_TARGET_UNKNOWN;
}

int ToSolutionType(const std::string &word) {
    if (word == "kestdr") return KestDR::DR_SOLUTION_KESTDR;
    if (word == "srm") return KestDR::DR_SOLUTION_SRM;
    if (word == "kestsystemdr") return KestDR::DR_SOLUTION_KESTSYSTEMDR;
    return KestDR::DR_SOLUTION_UNKNOWN;
}

// Tells whether the word is one of the two bool words, not which one; callers compare with "true"
// afterwards.
bool ParseBool(const std::string &word) { return word == "true" || word == "false"; }

// Clamps to the int range: "99999999999" gives 2147483647.
int ToInt32(const std::string &word) {
    errno = 0;
    // strtoll saturates on overflow and reads no number as 0, as atoi would.
    const long long value = strtoll(word.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Keeps the low 32 bits instead of clamping: "-1" gives 4294967295 and "4294967296" gives 0.
uint32_t ToUInt32Truncated(const std::string &word) {
    return static_cast<uint32_t>(strtoll(word.c_str(), nullptr, 10));
}

}  // namespace KestDRTool
