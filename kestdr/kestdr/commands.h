// The DR plan tool's command handlers, grouped as the usage lists them. A
// handler gets its action word, the count n of the words after the action and
// those words; it tests the count before it reads a word. It answers -1 for a
// bad command line (main then prints the usage), -2 when the web API refused
// a request, else the exit status.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/kestdr.h"
#include "kestdrcore/request.h"

namespace KestDRTool {

// The words of a command, numbered from 1 as the usage numbers them.
class Words {
public:
    Words(int n, char **words) : n_(n), words_(words) {}
    int count() const { return n_; }
    // Word i (1-based); the caller has tested the count.
    std::string operator[](int i) const { return words_[i - 1]; }
    // Whether word i is present and exactly "true".
    bool flag(int i) const { return i <= n_ && (*this)[i] == "true"; }

private:
    int n_;
    char **words_;
};

// Usage and the help of the groups (usage.cpp).
void PrintUsage();
int PrintPlanHelp();
int PrintMainSiteHelp();
int PrintDRSiteHelp();

// Runners and word tables (runner.cpp).
int SendRequest(const KestDRCore::Request &request);
int RunOperation(KestDR::DROperation *operation);
void PrintCache(KestDR::Cache::PlanCache &cache, const std::vector<std::string> &namesToHide);
int ToTargetType(const std::string &word);
int ToSolutionType(const std::string &word);
bool ParseBool(const std::string &word);
// The decimal value of a word as atoi reads it (leading blanks, a sign,
// digits; anything else ends the number, no number gives 0), clamped to the
// range of a 32-bit int. Never throws.
int ToInt32(const std::string &word);
// The decimal value of a word truncated to 32 bits without sign (-1 gives
// 4294967295).
uint32_t ToUInt32Truncated(const std::string &word);

// The "plan" group (plan_commands.cpp, plan_queries.cpp).
int PlanCommand(const std::string &action, const Words &words);
KestDR::AsyncSchedulePolicy GetPlanSchedulePolicy(const std::string &planId);
std::string GetFailoverSnapshot(const std::string &planId);
int ParseRepeatMin(const std::string &text);
Json::Value BuildSyncPolicy(int minutes, bool sendEncrypted);
// Answers whether the query action was one of plan_queries.cpp's; its
// result goes to result.
bool PlanQueryCommand(const std::string &action, const Words &words, int &result);
Json::Value TestInfoToJson(const KestDR::TestInfo &info);

// The "ms" and "ds" groups (site_groups.cpp).
int MainSiteCommand(const std::string &action, const Words &words);
int DRSiteCommand(const std::string &action, const Words &words);

// The groups main handles itself (node_storage_commands.cpp,
// site_commands.cpp); each answers whether it knew the action.
bool SiteCommand(const std::string &action, const Words &words, int &result);
bool NodeCommand(const std::string &action, const Words &words, int &result);
bool VolumeCommand(const std::string &action, const Words &words, int &result);
bool LunCommand(const std::string &action, const Words &words, int &result);
bool RetentionCommand(const std::string &action, const Words &words, int &result);
bool RetentionLockCommand(const std::string &action, const Words &words, int &result);
bool SnapshotCommand(const std::string &action, const Words &words, int &result);
bool PkgCommand(const std::string &action, const Words &words, int &result);
bool ErrorCommand(const std::string &action, const Words &words, int &result);
int ForceDeleteAllPlans(bool dataDeleted, bool remoteDeleted);

}  // namespace KestDRTool
