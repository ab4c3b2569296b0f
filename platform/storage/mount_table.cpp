/*
 * Reads the kernel's mount table and finds the mount that holds a path. readMounts appends the
 * mounts in table order, normalisePath resolves a path to the form the mount points have, and
 * mountHolding compares the two. That comparison is text only, so a path has to be normalised
 * first.
 */
#include "mount_table.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace KestStorage {

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string decodeOctal(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow the backslash: \040 gives 32, a blank. Anything else is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string> componentsOf(const std::string &path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

std::string parentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    // The root is its own parent, so ".." cannot climb above it.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

bool readMounts(std::vector<Mount> &mounts) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root point options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, word;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        // The number of optional fields varies, so words are skipped up to the lone "-" before the
        // type.
        while (fields >> word && word != "-") {
        }
        std::string type;
        if (!(fields >> type)) continue;
        mounts.push_back({decodeOctal(point), type});
    }
    return true;
}

std::string normalisePath(const std::string &path) {
    if (path.empty() || path[0] != '/') return "";
    // Resolve what exists, component by component, so that a symbolic link
    // counts where it points; fold the missing rest as text.
    std::string current = "/";
    bool exists = true;
    for (const std::string &part : componentsOf(path)) {
        if (part == "..") {
            current = parentOf(current);
            continue;
        }
        const std::string next = joined(current, part);
        char resolved[PATH_MAX];
        if (exists && realpath(next.c_str(), resolved) != nullptr) {
            current = resolved;
        } else {
            // After the first missing component realpath is not tried again, even when a ".."
            // leads back to an existing directory.
            exists = false;
            current = next;
        }
    }
    return current;
}

bool isAtOrBelow(const std::string &path, const std::string &dir) {
    if (dir == "/") return !path.empty() && path[0] == '/';
    // The slash check keeps "/volume10" from counting as below "/volume1".
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

// Mount points that hold the same path are prefixes of one another, so the longest is the deepest.
// The result points into mounts and is valid only while that vector is unchanged; it is null when
// no mount holds path.
const Mount *mountHolding(const std::vector<Mount> &mounts, const std::string &path) {
    const Mount *best = nullptr;
    for (const Mount &m : mounts) {
        // A later mount on the same point hides the earlier one.
        if (isAtOrBelow(path, m.point) && (best == nullptr || m.point.size() >= best->point.size()))
            best = &m;
    }
    return best;
}

}  // namespace KestStorage
