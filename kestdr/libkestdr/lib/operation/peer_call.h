// Requests to the other site of a plan, over this unit's credential to it.
#pragma once

#include <string>

#include "kestdr/operation.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"

namespace KestDR {

// True when the peer answered a success; otherwise the operation's error is
// PEER_UNREACHABLE (no usable credential, no answer) or PEER_ERROR with the
// peer's code.
bool CallPeer(const std::string &credId, const KestDRCore::Request &request,
              KestDRCore::Response &response, DROperation &op);

// Probes now whether the peer of the credential answers, so that the next
// call to it is not refused on the node library's record of a failure a few
// seconds old: for a question whose answer decides what may change, and for
// a call that follows the peer's return.
void ProbePeerNow(const std::string &credId);

// Probes the peer of the credential only when the node library holds it for
// unreachable now: true when it was probed (and the next call may go).
bool ProbePeerIfHeldDown(const std::string &credId);

// The code and error message of a library refusal the peer answered (its
// err_msg, as the peer's operation set it); false when the answer is no
// refusal of this library (a success, another code, a malformed error).
bool PeerRefusal(const KestDRCore::Response &answer, int &code, Json::Value &msg);

}  // namespace KestDR
