// Who gets a session, who waits and who goes, as a table of occupants of the
// receive server's room.
#include "receive/recv_room.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using KestBtrfsReplica::planRoom;
using KestBtrfsReplica::RecvOccupant;
using KestBtrfsReplica::RecvPlace;
using KestBtrfsReplica::RecvRoomLimits;

const int64_t kNow = 100000;
// Four sessions, two without a token per address, three connections per
// address, four waiting.
const RecvRoomLimits kLimits = {4, 2, 3, 4};

// "aW" an occupant of address a that waits, "bU" a session of b without a
// token, "cP" one with a token; a "!" after it means its deadline is past, a
// "s" that it spoke (sent bytes while waiting, or took a command), an "e"
// that its address was issued a token (an expected sender).
std::vector<RecvOccupant> room(const std::string &layout) {
    std::vector<RecvOccupant> out;
    std::istringstream words(layout);
    std::string w;
    while (words >> w) {
        const RecvPlace place = w[1] == 'W'   ? RecvPlace::Waiting
                                : w[1] == 'U' ? RecvPlace::Unproven
                                              : RecvPlace::Proven;
        const std::string flags = w.substr(2);
        out.push_back({w.substr(0, 1), place,
                       flags.find('!') != std::string::npos ? kNow : kNow + 5000,
                       flags.find('s') != std::string::npos, flags.find('e') != std::string::npos});
    }
    return out;
}

std::string show(const std::vector<size_t> &indices) {
    std::string out;
    for (size_t i : indices) out += (out.empty() ? "" : " ") + std::to_string(i);
    return out;
}

TEST(RecvRoom, WhoStartsWaitsAndGoes) {
    const struct {
        const char *what;
        const char *occupants;
        const char *start, *cut, *close;
    } cases[] = {
        {"one address starts its share, keeps its oldest connections waiting and closes its "
         "newest beyond its share; another address starts at once",
         "aW aW aW aW aW bW", "0 1 5", "", "4 3"},
        {"sessions that showed a token are never cut off, and a newcomer waits", "aP aP bP bP cW",
         "", "", ""},
        {"a full room of sessions without a token gives way to an address that holds fewer",
         "aU aU bU bU cW", "4", "0", ""},
        {"nobody gives way between addresses that hold about as many", "aU bU cU dU eW", "", "",
         ""},
        {"a session with a token frees its address's share", "aP aU aW", "2", "", ""},
        {"past the deadline a waiting connection closes and a session without a token ends, "
         "one with a token stays",
         "aW! aU! aP! bW", "3", "1", "0"},
        {"too many waiting: the newest of the address that holds the most goes",
         "aP aP aP aP aW aW aW bW bW", "", "", "6"},
        {"too many waiting, one each: the newest goes, never the oldest (often the sender)",
         "aP bP cP dP eW fW gW hW iW", "", "", "8"},
        {"sessions without a token count for their address when the waiting list gives way",
         "aU aU bP cP dW dW aW eW eW", "4", "0", "6"},
        {"a connection that spoke takes the place of the oldest silent session", "aU bUs cU dU eWs",
         "4", "0", ""},
        {"of the address that holds the most silent sessions", "aUs aU bU bU cWs", "4", "2", ""},
        {"sessions that spoke do not give way to one that spoke", "aUs bUs cUs dUs eWs", "", "",
         ""},
        {"a silent connection takes no silent session's place", "aU bU cU dU eW", "", "", ""},
        {"a connection that spoke starts before older silent ones", "aP bP cP dW eW fWs", "5", "",
         ""},
        {"a session's deadline passes whether it spoke or not", "aUs! bW", "1", "0", ""},
        {"too many waiting, one each: an expected sender that came last stays, the newest "
         "stranger goes",
         "aP bP cP dP eWs fWs gWs hWs iWse", "", "", "7"},
        {"too many waiting and all of them expected: the newest goes",
         "aP bP cP dP eWe fWe gWe hWe iWe", "", "", "8"},
        {"an expected sender starts ahead of older ones that spoke", "aP bP cP dWs eWs fWe", "5",
         "", ""},
        {"an expected sender takes the place of a session that spoke, oldest of the address "
         "holding most",
         "aUs bUs bUs cUs dWe", "4", "1", ""},
        {"an expected sender's session gives way to nobody, silent or not", "aUe bU cU dU eWs", "4",
         "1", ""},
        {"an expected sender does not take another expected sender's place", "aUe bUe cUe dUe eWe",
         "", "", ""},
        {"an expected sender's session still ends at its deadline", "aUe! bW", "1", "0", ""},
        {"an expected sender whose address is at its share takes the place of the oldest "
         "stranger of its own address",
         "aU aUs bU aWe", "3", "0", ""},
        {"but never of another expected sender of its address", "aUe aUe bU aWe", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = planRoom(room(c.occupants), kLimits, kNow);
        EXPECT_EQ(show(plan.start), c.start);
        EXPECT_EQ(show(plan.cut), c.cut);
        EXPECT_EQ(show(plan.close), c.close);
    }
}

// Each token issued to an address is one sender's: who of the address's
// connections takes one, as a table.
TEST(RecvRoom, EachTokenGoesToOneConnectionThatCameAfterIt) {
    using KestBtrfsReplica::claimTokens;
    using KestBtrfsReplica::RecvClaimant;
    // "W150" waits since 150, "H120" a session since 120 that holds a
    // token, "S120" one that does not; a trailing "r": from a reserved port.
    auto claimants = [](const std::string &layout) {
        std::vector<RecvClaimant> out;
        std::istringstream words(layout);
        std::string w;
        while (words >> w)
            out.push_back({w[0] == 'W', w[0] == 'H', std::stoll(w.substr(1)), w.back() == 'r'});
        return out;
    };
    const struct {
        const char *what;
        std::vector<int64_t> handedAt;
        const char *claimants;
        std::vector<int> taken;
    } cases[] = {
        {"one token, two connections after it: the first takes it", {100}, "W101 W102", {0, -1}},
        {"a connection older than the token is no sender of it", {100}, "W90 W101", {-1, 0}},
        {"a second of slack between the two stamps", {100}, "W99", {0}},
        {"two tokens, two senders", {100, 200}, "W150 W250", {0, 1}},
        {"both came after both tokens", {100, 200}, "W250 W260", {0, 1}},
        {"a session keeps the token it came after", {100, 200}, "H120 W150", {0, -1}},
        {"the later token is still free for a later connection", {100, 200}, "H120 W250", {0, 1}},
        {"a stranger's session holds none", {100}, "S120 W121", {-1, 0}},
        {"no token left: a session loses its own, nobody is expected", {}, "H120 W101", {-1, -1}},
        {"a token handed out again after a session came goes to the newer connection",
         {300},
         "H120 W301",
         {-1, 0}},
        {"more sessions holding tokens than tokens left (one was shown)",
         {100},
         "H120 H130 W150",
         {0, -1, -1}},
        // Any user of the sender's unit may connect between the hand-out
        // and the sender's connect; only a privileged one from a reserved
        // port.
        {"a connection from a reserved port takes the token ahead of an older one",
         {100},
         "W101 W102r",
         {-1, 0}},
        {"and from a session that took it first", {100}, "H101 W102r", {-1, 0}},
        {"but not from another reserved port's session", {100}, "H101r W102r", {0, -1}},
        {"nor one handed out after it came", {100}, "H101 W90r", {0, -1}},
        {"a token left over still goes to the others", {100, 110}, "H120 W121r", {1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(claimTokens(c.handedAt, claimants(c.claimants)), c.taken);
    }
}

// A room that follows its plans settles: once the plan is carried out,
// nothing more moves until something arrives, ends or expires.
TEST(RecvRoom, APlanCarriedOutLeavesNothingToDo) {
    std::vector<RecvOccupant> occupants = room("aU aU bU bU cW cW dW aW aW");
    for (int round = 0; round < 3; ++round) {
        const auto plan = planRoom(occupants, kLimits, kNow);
        std::vector<RecvOccupant> next;
        for (size_t i = 0; i < occupants.size(); ++i) {
            bool gone = false;
            for (size_t j : plan.cut) gone |= j == i;
            for (size_t j : plan.close) gone |= j == i;
            if (gone) continue;
            RecvOccupant o = occupants[i];
            for (size_t j : plan.start)
                if (j == i) o.place = RecvPlace::Unproven;
            next.push_back(o);
        }
        occupants = next;
        if (round > 0) {
            EXPECT_TRUE(plan.start.empty() && plan.cut.empty() && plan.close.empty())
                << "round " << round;
        }
    }
    // a and b each gave one session to c and d, and a's connection beyond
    // its share was closed; the rest waits for its turn or its deadline.
    std::string places;
    for (const RecvOccupant &o : occupants)
        places += o.address + (o.place == RecvPlace::Waiting ? "W " : "U ");
    EXPECT_EQ(places, "aU bU cU cW dU aW ");
}

}  // namespace
