// Switching a process (normally a child before its exec) to another account.
#pragma once

#include <pwd.h>

#include <string>

// The overloads on std::string rule out C linkage here; a literal or char pointer picks this form
// without building a string.
bool ResetCredentialsToUser(const char *user, bool effectiveOnly);
bool ResetCredentialsToUser(const std::string &user, bool effectiveOnly);
bool ResetCredentialsToFileOwner(const char *path, bool followLinks);
bool ResetCredentialsToFileOwner(const std::string &path, bool followLinks);
// The flag comes first here, unlike in the others; a record from getpwnam sits in static storage
// that a later lookup may overwrite.
bool ResetCredentials(bool effectiveOnly, const struct passwd *account);
bool ResetCredentialsByName(const char *user, bool effectiveOnly);
bool ResetCredentialsByName(const std::string &user, bool effectiveOnly);
bool ResetCredentialsByExecutable(const char *path, bool followLinks);
bool ResetCredentialsByExecutable(const std::string &path, bool followLinks);
