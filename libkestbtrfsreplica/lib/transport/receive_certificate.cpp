/*
 * Carries the receive certificate's fingerprint from one end to the other inside a JSON answer.
 * NameIn writes it and fails when the certificate cannot be read, for which Unreadable supplies
 * the error data; ReadFrom takes it out again and checks its form.
 */
#include "kestbtrfsreplica/receive_certificate.h"

#include <cctype>

#include "kestbtrfsreplica/ssl.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

// A SHA-256 digest has 32 bytes, each written as two hex digits: 64 characters.
const size_t kFingerprintSize = 64;

// Upper-case digits are refused, as the fingerprints are written in lower case.
bool isFingerprint(const std::string &text) {
    if (text.size() != kFingerprintSize) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

}  // namespace

bool ReceiveCertificate::NameIn(Json::Value &answer) {
    const std::string fingerprint = SSLTransmission::ReceiveCertFingerprint();
    if (fingerprint.empty()) {
        ENGINE_LOG(LOG_ERR, "Failed to read the receive certificate %s: no receive token is issued",
                   SSLTransmission::kReceiveCertFile);
        return false;
    }
    answer[kAnswerMember] = fingerprint;
    return true;
}

Json::Value ReceiveCertificate::Unreadable() {
    Json::Value data(Json::objectValue);
    data["certificate"] = SSLTransmission::kReceiveCertFile;
    return data;
}

bool ReceiveCertificate::ReadFrom(const Json::Value &answer, std::string &fingerprint) {
    fingerprint.clear();
    // An answer without the member is no error: the result is true with an empty fingerprint,
    // which the caller must tell from a named one.
    if (!answer.isObject() || !answer.isMember(kAnswerMember)) return true;
    const Json::Value &named = answer[kAnswerMember];
    if (!named.isString() || !isFingerprint(named.asString())) return false;
    fingerprint = named.asString();
    return true;
}

}  // namespace KestBtrfsReplica
