// The files the updater writes under fixed names in /tmp (progress, message,
// pre-check answer) are root's own after it wrote them, whatever an
// unprivileged user made at those names before: a file, a link to a
// root-only file, a directory, or a file of theirs whose lock they hold.
#include <string>

#include "program_fixture.h"

using namespace UpdaterTest;

namespace {

std::string asNobody(const std::string &line) {
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
           TidewellTest::shellQuote(line);
}

}  // namespace

TEST_F(UpdaterProgram, PlantedNamesInTmpBecomeRootsOwn) {
    UnitSetup s;
    s.systemBuild = 7300;  // the whole update is refused with a message
    ASSERT_NO_FATAL_FAILURE(make("updt-tmp-names", s));
    ASSERT_TRUE(
        ok("printf 'update_ok=\"yes\"\\n' > /etc/updt-secret && chmod 0600 /etc/updt-secret"));
    struct Written {
        const char *name;
        const char *args;
        int code;
        const char *content;
        bool removedFirst;  // the step removes the name before it writes
    } written[] = {
        {"/tmp/update.progress", "-z", 255, "A:-21:      ", false},
        {"/tmp/update.message", "", 20, "extramsg=\"Please upgrade to Osmar 6.0-7321 first.\"\n",
         false},
        {"/tmp/customized_reason", "-p -l enu", 0, "can_continue=yes\nreason=\n", true},
    };
    struct Plant {
        const char *what;
        const char *line;  // NAME stands for the name
        bool holdsLock;
    } plants[] = {
        {"a file", "printf 'update_ok=\"yes\"\\nleftover bytes of the user\\n' > NAME", false},
        {"a link to a root-only file", "ln -s /etc/updt-secret NAME", false},
        {"a directory", "mkdir -p NAME/sub && echo x > NAME/sub/f", false},
        {"a held lock", "printf 'update_ok=\"yes\"\\nleftover bytes of the user\\n' > NAME", true},
    };
    for (const Written &w : written) {
        for (const Plant &p : plants) {
            SCOPED_TRACE(std::string(w.name) + ": " + p.what);
            std::string line = p.line;
            for (size_t at; (at = line.find("NAME")) != std::string::npos;)
                line.replace(at, 4, w.name);
            ASSERT_TRUE(ok(std::string("rm -rf ") + w.name));
            ASSERT_TRUE(ok(asNobody(line)));
            if (p.holdsLock) {
                // Held until the test lets go, from before the root step on.
                ASSERT_TRUE(ok(asNobody(std::string("flock ") + w.name +
                                        " sleep 3600 >/dev/null 2>&1 & echo $! > /tmp/holder")));
                ASSERT_TRUE(waited("the user's lock on " + std::string(w.name), 20,
                                   std::string("! flock -n ") + w.name + " true",
                                   "ps -o pid,stat,args -p $(cat /tmp/holder)"));
            }
            size_t logged = log().size();
            EXPECT_EQ(w.code, updater(w.args)) << log();
            EXPECT_EQ(sh(std::string("stat -c '%F %u %a %h' ") + w.name), "regular file 0 644 1\n");
            EXPECT_EQ(sh(std::string("cat ") + w.name), w.content);
            EXPECT_EQ(sh("cat /etc/updt-secret"), "update_ok=\"yes\"\n");
            // What the step did not remove first is replaced, with the cause logged.
            if (!w.removedFirst || std::string(p.what) == "a directory")
                EXPECT_NE(log().find(std::string(w.name) + " is not root's own file", logged),
                          std::string::npos);
            if (p.holdsLock) ASSERT_TRUE(ok("kill $(cat /tmp/holder)"));
        }
    }
}

// The pre-check removes its answer file first and writes it at the end: a
// user who makes the name again in between (here from the package tool the
// check runs on an active HA node) neither owns nor fills the answer.
TEST_F(UpdaterProgram, AnswerRemadeDuringThePreCheckIsRoots) {
    ASSERT_NO_FATAL_FAILURE(make("updt-reason-race"));
    ASSERT_TRUE(
        ok("touch /tmp/.ha.running /tmp/ha_role_active && "
           "mv /usr/kest/bin/kestpkg /usr/kest/bin/kestpkg.real && "
           "cat > /usr/kest/bin/kestpkg <<'EOF'\n"
           "#!/bin/sh\n"
           "[ -e /tmp/customized_reason ] || setpriv --reuid=nobody --regid=nogroup "
           "--clear-groups sh -c \"printf 'can_continue=yes\\nreason=\\nextra=user\\n' > "
           "/tmp/customized_reason\"\n"
           "exec /usr/kest/bin/kestpkg.real \"$@\"\n"
           "EOF\n"
           "chmod 755 /usr/kest/bin/kestpkg"));
    EXPECT_EQ(0, updater("-p -l enu")) << log();
    EXPECT_EQ(sh("stat -c '%F %u %a %h' /tmp/customized_reason"), "regular file 0 644 1\n");
    EXPECT_EQ(sh("cat /tmp/customized_reason"), "can_continue=yes\nreason=\n");
    EXPECT_NE(log().find("/tmp/customized_reason is not root's own file"), std::string::npos);
}
