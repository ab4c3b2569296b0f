// How a receiving unit names the certificate of its receive daemon to a
// sender: in its answer to "receive" (of KEST.Btrfs.Replica and of
// KEST.Replica.Share), which reaches the sender over the peer's verified
// web API, as the member "cert_sha256": the SHA-256 of the certificate's DER
// bytes, 64 lowercase hex digits. A sender in TLS pins it for the transfer
// and refuses any other certificate before the token or any data goes out;
// a receiver of an older build names none. A receiver of this build always
// names it: when it cannot read it, it refuses "receive" (naming the
// certificate) and issues no token, rather than answer like an older build.
#pragma once

#include <json/json.h>

#include <string>

namespace KestBtrfsReplica {

class ReceiveCertificate {
public:
    ReceiveCertificate() = delete;

    static constexpr const char *kAnswerMember = "cert_sha256";

    // Names this unit's receive certificate in a "receive" answer; false
    // (logged, naming the certificate) when it cannot be read.
    static bool NameIn(Json::Value &answer);
    // The error data of a "receive" refused for want of the certificate:
    // {"certificate": its path}.
    static Json::Value Unreadable();
    // The fingerprint a "receive" answer names: true, with "" when it names
    // none; false when its member is there but holds no fingerprint.
    static bool ReadFrom(const Json::Value &answer, std::string &fingerprint);
};

}  // namespace KestBtrfsReplica
