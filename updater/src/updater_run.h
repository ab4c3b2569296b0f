// Running the updater's commands without a shell, and the run's own scratch
// directory below /tmp.
#pragma once

#include <string>
#include <vector>

namespace updt {

// The program's exit status, or -1 when it could not run or was killed.
int run(const char *path, const std::vector<const char *> &args);

bool exists(const std::string &path);
bool isRegular(const std::string &path);

// The run's own directory "/tmp/updater.XXXXXX" (mode 0700, locked while the
// run lives), made on first use and removed when the program ends; "" when
// it cannot be made.
const std::string &runDir();
// Removes the directories that runs killed before they could end left in
// /tmp: those whose lock nobody holds any more.
void removeLeftoverRunDirs();

// A copy of the checked patch file name in the run's directory, for running:
// its path, or "" (logged) when the file is not the one its list vouches for.
std::string runnableCopy(const char *name);

}  // namespace updt
