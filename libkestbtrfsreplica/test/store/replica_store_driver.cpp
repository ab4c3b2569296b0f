// Test driver of the replica store, run inside a unit: every call of a test
// is a process of its own. Prints one line of compact JSON per command.
//   create SRC DST NODE [ID|-] [local]      ReplicaConf::Create
//   get ID | list | delete ID               ReplicaConf::Get, List, Delete
//   update-token ID TOKEN                   Get, setToken, Update(UPDATE_TOKEN)
//   update ID FLAGS JSON                    Get, jsonToConf(JSON), Update(FLAGS)
//   status ID                               the plan status of a loaded record (predicates)
//   db-put ID JSON | db-get ID | db-has ID | db-ids | db-delete ID
//                                           ReplicaConfDB, no cache
//   db-update ID FLAGS JSON                 ReplicaConfDB::Update
//   cache-read ID | cache-drop ID           ReplicaConfCache
//   updater ID SRC DST NODE TOKEN DIR [JSON] | updater-status ID STATUS
//   size-create | size-get ID | size-list | size-set ID COLUMN VALUE
//   size-update ID errcode|size|process|pid|time VALUE | size-delete ID
//   time-parse TEXT | time-now
//   churn ID N                              N times: update src_path, read it back at once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "store/replica_conf_cache.h"
#include "store/size_calculate_db.h"

using namespace KestBtrfsReplica;

namespace {

Json::Value parse(const char *text) {
    Json::Value v;
    JsonExt::fromString(text, v);
    return v;
}

Json::Value result(int code, const Json::Value &value = Json::Value()) {
    Json::Value out(Json::objectValue);
    out["code"] = code;
    if (!value.isNull()) out["value"] = value;
    return out;
}

Json::Value confJson(const ReplicaConf &conf) {
    Json::Value v = conf.toJson();
    v["token"] = conf.getToken();
    return v;
}

ReplicaConfUpdateFlag flags(const char *text) {
    return static_cast<ReplicaConfUpdateFlag>(atoi(text));
}

Json::Value run(const std::vector<std::string> &a) {
    const std::string &op = a[0];
    const size_t n = a.size();
    if (op == "create" && n >= 4) {
        ReplicaConf conf;
        conf.setSrcPath(a[1]);
        conf.setDstPath(a[2]);
        conf.setDstNodeID(a[3]);
        if (n >= 5 && a[4] != "-") conf.setID(a[4]);
        const bool local = n >= 6 && a[5] == "local";
        const int code = ReplicaConf::Create(conf, local);
        return result(code, conf.toJson());
    }
    if (op == "get" && n == 2) {
        ReplicaConf conf;
        const int code = ReplicaConf::Get(a[1], conf);
        return result(code, code == 0 ? confJson(conf) : Json::Value());
    }
    if (op == "list" && n == 1) {
        std::vector<ReplicaConf> confs;
        const int code = ReplicaConf::List(confs);
        Json::Value list(Json::arrayValue);
        for (const ReplicaConf &c : confs) list.append(confJson(c));
        return result(code, list);
    }
    if (op == "delete" && n == 2) return result(ReplicaConf::Delete(a[1]));
    if (op == "update-token" && n == 3) {
        ReplicaConf conf;
        int code = ReplicaConf::Get(a[1], conf);
        if (code != 0) return result(code);
        conf.setToken(a[2]);
        return result(conf.Update(UPDATE_TOKEN));
    }
    if (op == "update" && n == 4) {
        ReplicaConf conf;
        int code = ReplicaConf::Get(a[1], conf);
        if (code != 0) return result(code);
        conf.jsonToConf(parse(a[3].c_str()));
        return result(conf.Update(flags(a[2].c_str())));
    }
    if (op == "status" && n == 2) {
        ReplicaConf conf;
        ReplicaConf::Get(a[1], conf);
        Json::Value v;
        v["status"] = conf.getPlanStatus();
        v["normal"] = conf.isNormal();
        v["sync"] = conf.isSync();
        v["broken"] = conf.isBroken();
        return result(0, v);
    }
    ReplicaConfDB db;
    if (op == "db-put" && n == 3) return result(db.Insert(a[1], parse(a[2].c_str())) ? 0 : 1);
    if (op == "db-get" && n == 2) {
        Json::Value record;
        const bool ok = db.Get(a[1], record);
        return result(ok ? 0 : 1, record);
    }
    if (op == "db-has" && n == 2) return result(db.HasRecord(a[1]) ? 1 : 0);
    if (op == "db-ids" && n == 1) {
        Json::Value ids;
        const bool ok = db.ListID(ids);
        return result(ok ? 0 : 1, ids);
    }
    if (op == "db-delete" && n == 2) return result(db.Delete(a[1]) ? 0 : 1);
    if (op == "db-update" && n == 4) {
        return result(db.Update(a[1], parse(a[3].c_str()), flags(a[2].c_str())) ? 0 : 1);
    }
    if (op == "cache-read" && n == 2) return result(0, ReplicaConfCache(a[1]).ReadConf());
    if (op == "cache-drop" && n == 2) return result(ReplicaConfCache(a[1]).DropConf() ? 0 : 1);
    if (op == "updater" && (n == 7 || n == 8)) {
        const int direction = atoi(a[6].c_str());
        ReplicaConfUpdater u(a[1], a[2], a[3], a[4], a[5], direction,
                             n == 8 ? parse(a[7].c_str()) : Json::Value());
        return result(u.doUpdate() ? 0 : 1);
    }
    if (op == "updater-status" && n == 3) {
        const int status = atoi(a[2].c_str());
        return result(ReplicaConfUpdater::updatePlanStatus(a[1], status) ? 0 : 1);
    }
    SizeCalculateDB size;
    if (op == "size-create" && n == 1) {
        std::string id;
        const bool ok = size.Create(id);
        return result(ok ? 0 : 1, id);
    }
    if (op == "size-get" && n == 2) {
        uint64_t total = 0;
        bool inProcess = true;
        int errcode = -1;
        const bool ok = size.Get(a[1], total, inProcess, errcode);
        Json::Value v;
        v["total"] = static_cast<Json::UInt64>(total);
        v["in_process"] = inProcess;
        v["errcode"] = errcode;
        return result(ok ? 0 : 1, v);
    }
    if (op == "size-list" && n == 1) {
        Json::Value list;
        const bool ok = size.List(list);
        return result(ok ? 0 : 1, list);
    }
    if (op == "size-set" && n == 4) return result(size.UpdateAttr(a[1], a[2], a[3]) ? 0 : 1);
    if (op == "size-delete" && n == 2) return result(size.Delete(a[1]) ? 0 : 1);
    if (op == "size-update" && n == 4) {
        const std::string &what = a[2];
        const char *v = a[3].c_str();
        bool ok = false;
        if (what == "errcode") ok = size.UpdateErrCode(a[1], atoi(v));
        if (what == "size") ok = size.UpdateSize(a[1], strtoull(v, nullptr, 10));
        if (what == "process") ok = size.UpdateProcess(a[1], a[3] == "true");
        if (what == "pid") ok = size.UpdatePID(a[1], atoi(v));
        if (what == "time") ok = size.UpdateTimeToNowTime(a[1]);
        return result(ok ? 0 : 1);
    }
    if (op == "time-parse" && n == 2) {
        long when = 0;
        const bool ok = SizeCalculateDB::TimeStringToTime_T(a[1], when);
        return result(ok ? 0 : 1, static_cast<Json::Int64>(when));
    }
    if (op == "time-now" && n == 1) {
        std::string text;
        const bool ok = SizeCalculateDB::GetNowTimeString(text);
        return result(ok ? 0 : 1, text);
    }
    if (op == "churn" && n == 3) {
        // Each round writes a new source path and reads the record back at
        // once: the cache must never answer an older one.
        const int rounds = atoi(a[2].c_str());
        for (int i = 1; i <= rounds; ++i) {
            ReplicaConf conf;
            if (ReplicaConf::Get(a[1], conf) != 0) return result(2, i);
            const std::string want = "/volume1/churn-" + std::to_string(i);
            conf.setSrcPath(want);
            if (conf.Update(UPDATE_SRC_PATH) != 0) return result(3, i);
            ReplicaConf back;
            if (ReplicaConf::Get(a[1], back) != 0) return result(4, i);
            if (back.getSrcPath() != want) return result(5, back.getSrcPath());
        }
        return result(0);
    }
    return result(64, "bad command");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: see the source\n");
        return 64;
    }
    const Json::Value out = run(std::vector<std::string>(argv + 1, argv + argc));
    printf("%s\n", JsonExt::toString(out).c_str());
    return out["code"].asInt() == 64 ? 64 : 0;
}
