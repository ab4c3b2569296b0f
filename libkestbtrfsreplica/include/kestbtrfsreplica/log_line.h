// Log lines that carry names from outside (share and snapshot names a peer
// sends, names read from a stream or a file): control characters in them
// would start forged lines, so every such byte is written as "\xNN" (the DR
// core library's escape, kestdrcore/log_line.h, under the engine's names).
#pragma once

#include <string>

namespace KestBtrfsReplica {

// text with every byte below 0x20 and 0x7F written as "\xNN".
std::string escapeControls(const std::string &text);
// syslog(3) of the formatted line, escaped.
void syslogEscaped(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A receive session that has not shown a valid token yet may be anyone's:
// its lines below LOG_CRIT are held (bounded) instead of written, then
// written once it shows one, or dropped with the process if it never does.
void holdLogLines();
void writeHeldLogLines();

// A transfer's worker tells why it failed: the first line it logs at error
// priority or above from noteFirstFailure() on, as words (without the
// "file:line " and "(function)[pid]: " prefixes and the core library's
// "[0x0000 file:line]" suffix), bounded; "" while it logged none.
void noteFirstFailure();
std::string firstFailureNoted();

}  // namespace KestBtrfsReplica
