#include "kestbtrfsreplica/receive_certificate.h"

#include <cctype>

#include "kestbtrfsreplica/ssl.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

const size_t kFingerprintSize = 64;

bool isFingerprint(const std::string &text) {
    if (text.size() != kFingerprintSize) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

}  // namespace

void ReceiveCertificate::NameIn(Json::Value &answer) {
    const std::string fingerprint = SSLTransmission::ReceiveCertFingerprint();
    if (fingerprint.empty()) {
        ENGINE_LOG(LOG_ERR, "Failed to read the receive certificate: a sender cannot pin it");
        return;
    }
    answer[kAnswerMember] = fingerprint;
}

bool ReceiveCertificate::ReadFrom(const Json::Value &answer, std::string &fingerprint) {
    fingerprint.clear();
    if (!answer.isObject() || !answer.isMember(kAnswerMember)) return true;
    const Json::Value &named = answer[kAnswerMember];
    if (!named.isString() || !isFingerprint(named.asString())) return false;
    fingerprint = named.asString();
    return true;
}

}  // namespace KestBtrfsReplica
