// Where the web framework's pieces live on a unit.
#pragma once

namespace KEST {

// Descriptor files of the APIs this unit serves, and their plug-ins.
constexpr const char *kWebAPIDescriptorDir = WEBAPI_DESCRIPTOR_DIR;
// The one-shot runner program.
constexpr const char *kWebAPIRunnerPath = WEBAPI_RUNNER_PATH;
// The account tool (setup, and the host's login check).
constexpr const char *kWebAPIAccountToolPath = WEBAPI_ACCOUNT_TOOL_PATH;
// The HTTP(S) host's configuration and its accounts.
constexpr const char *kWebAPIHostConfigPath = "/usr/kest/etc/webapi/host.conf";
constexpr const char *kWebAPIAccountsPath = "/usr/kest/etc/webapi/accounts";

}  // namespace KEST
