// Any text as a web API request's parameters or as an answer envelope: the
// JSON helpers (parse, typed readers, compact text that must parse back to
// the same value), every parameter reader of APIRequest with and without a
// validator, the answer envelope's readers, and the host's configuration
// file and account-name check.
#include <cstdint>
#include <string>

#include "account_store.h"
#include "fuzz_support.h"
#include "host_config.h"
#include "json_ext.h"
#include "kestdrcore/response.h"
#include "webapi/api_request.h"
#include "webapi/api_validator.h"

namespace {

// These four serve as validators in readParameters. Each turns down some values of its type, so a
// well-typed parameter can still be refused.
bool nonEmpty(const std::string &s) { return !s.empty(); }
bool isTrue(const bool &b) { return b; }
bool hasMembers(const Json::Value &v) { return v.size() > 0; }
bool isPort(const int &port) { return KEST::APIValidator::IsPort(port); }

// Asks for one key as every type in turn, so at most some of the reads match and the others meet a
// value of the wrong type. Results are dropped: the run only has to survive. The key goes in as a
// C string, so a member name with a NUL inside is looked up by the part before it.
void readTyped(const Json::Value &object, const std::string &key) {
    std::string text;
    int number = 0;
    int64_t wide = 0;
    uint64_t unsignedWide = 0;
    bool flag = false;
    Json::Value inner;
    JsonExt::getString(object, key.c_str(), text);
    JsonExt::getInt(object, key.c_str(), number);
    JsonExt::getInt64(object, key.c_str(), wide);
    JsonExt::getUInt64(object, key.c_str(), unsignedWide);
    JsonExt::getBool(object, key.c_str(), flag);
    JsonExt::getObject(object, key.c_str(), inner);
    JsonExt::getArray(object, key.c_str(), inner);
}

void readParameters(const Json::Value &params, const std::string &name) {
    KEST::APIRequest request("KEST.Fuzz", 1, "fuzz", params, "admin");
    for (auto necessity : {KEST::APIRequest::PARAM_REQUIRED, KEST::APIRequest::PARAM_OPTIONAL}) {
        // Get() is called without asking whether the read succeeded, so it also runs for a
        // parameter that is absent, mistyped or refused.
        request.GetAndCheckString(name, necessity, nullptr).Get().size();
        request.GetAndCheckString(name, necessity, nonEmpty);
        request.GetAndCheckInt(name, necessity, isPort).Get();
        request.GetAndCheckInt(name, necessity, nullptr);
        request.GetAndCheckBool(name, necessity, isTrue);
        request.GetAndCheckObject(name, necessity, hasMembers).Get().size();
        request.GetAndCheckArray(name, necessity, nullptr).Get().size();
    }
}

void readAnswer(const std::string &text, const std::string &key) {
    KestDRCore::Response response;
    response.setResp(text);
    response.isValid();
    response.isSuccess();
    response.getErrCode();
    response.getErrMsg();
    response.getData();
    response.getAdditional();
    response.hasDataField(key);
    response.getDataField(key);
    response.getDataFieldtoStr(key);
    KestDRCore::Response copy;
    // The getters above run on invalid answers too, but only a valid one must survive the round
    // trip: its text is accepted again and yields the same text.
    if (response.isValid() && (!copy.setResp(response.toStr()) || copy.toStr() != response.toStr()))
        TidewellFuzz::finding("an answer does not read back from its own text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    Json::Value value;
    if (JsonExt::fromString(text, value)) {
        std::string compact = JsonExt::toString(value);
        Json::Value again;
        // Compares the two texts, not the values: writing, parsing and writing again must change
        // nothing.
        if (!JsonExt::fromString(compact, again) || JsonExt::toString(again) != compact)
            TidewellFuzz::finding("compact text does not parse back: " + compact);
        std::string firstKey;
        // JsonCpp allows getMemberNames() only on an object or null, so arrays and scalars skip
        // this loop.
        if (value.isObject()) {
            for (const std::string &key : value.getMemberNames()) {
                readTyped(value, key);
                readParameters(value, key);
                // Takes the first non-empty name: {"":1,"a":2} gives "a". It stays empty for an
                // array, a scalar or {}.
                if (firstKey.empty()) firstKey = key;
            }
        }
        // Fixed names also reach values that are not objects, such as [1] or 7. "\xff" is not
        // valid UTF-8.
        for (const char *name : {"", "name", "port", "params", "\xff"}) {
            readTyped(value, name);
            readParameters(value, name);
        }
        readAnswer(text, firstKey);
    }
    // From here on the input need not be JSON.
    KEST::AccountStore::IsAccountName(text);
    // The path is built once per process; each input overwrites the same file.
    static const std::string config = TidewellFuzz::processScratchDir() + "/host.conf";
    TidewellFuzz::writeFileOrDie(config, data, size);
    KEST::HostConfig loaded;
    KEST::HostConfig::Load(config, loaded);
    return 0;
}
