// The certificates this unit trusts for HTTPS peers, read from one directory.
#pragma once

#include <string>

namespace KEST {

// Every "*.pem" file of dir, concatenated; "" when there is none.
std::string ReadTrustedCertificates(const std::string &dir);

}  // namespace KEST
