// The HTTP(S) host that serves this unit's web APIs to peers. One process,
// one poll loop and no threads: libmicrohttpd runs in external mode; each
// method call runs in its own runner process (so a privilege switch or a
// crash stays there) while its connection is suspended.
//
//   GET|POST /webapi/query.cgi   anonymous probe
//   POST /webapi/auth.cgi        {"method":"login","account","password","otpcode"} -> {"sid"}
//                                {"method":"logout"} with the session
//   POST /webapi/entry.cgi       {"api","version","method","params"} with the session
//   GET /webman/modules/kestdr/NAME   a regular file of the module directory,
//                                anonymous (the sync speed test's file)
//
// The session travels as "Authorization: Bearer <sid>"; sessions live in the
// unit's session store, so a session that another process made there (a
// peer node's session) is honoured too. Only administrators may call. Every
// answer is the envelope of KestDRCore::Response. Bodies, passwords,
// one-time codes and session ids are never logged. Password checks run in
// slots of their own, so a flood of logins never holds up the calls of
// peers that hold a session; failed logins are throttled (login_throttle.h)
// and a one-time code logs in once. A login is taken over HTTPS only.
//
// Room for the callers served (connection_table.h): a request has a bounded
// time to arrive whole, with a least rate for its body, and a body over the
// limit is refused (413) before it is read; bodies being received share a
// bounded memory; an answer must be taken, and a caller asking far ahead of
// the answers it reads is closed; when the connections are all taken, the
// address holding the most gives way (addresses trusted lately last), those
// unfinished first (a call waiting for a worker among them), never one
// being served, and a newcomer refused for room is answered 503 if it asks
// within a few seconds. Method calls and password checks beyond their slots
// wait for one (worker_slots.h); a waiting call whose caller has gone is
// dropped unrun. A head whose body length is ambiguous (two lengths, a
// length with a transfer coding, a coding other than chunked) is refused 400.
// Repeated notices are summed into one counted line per interval.
#pragma once

#include <microhttpd.h>

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account_store.h"
#include "connection_table.h"
#include "host_config.h"
#include "kestdrcore/response.h"
#include "login_throttle.h"
#include "room/notice_tally.h"
#include "session_store.h"
#include "worker_slots.h"

namespace KEST {

class HttpHost {
public:
    // runnerPath: the one-shot runner; accountToolPath: the account tool,
    // whose "verify" checks a login; accountsPath: the accounts it checks
    // against, read again on every call for the caller's rights;
    // sessionsPath: the unit's session store.
    HttpHost(const HostConfig &config, const std::string &runnerPath,
             const std::string &accountToolPath, const std::string &accountsPath,
             const std::string &sessionsPath);
    ~HttpHost();
    HttpHost(const HttpHost &) = delete;
    HttpHost &operator=(const HttpHost &) = delete;

    // Binds the configured ports; false (and a log line) when one fails.
    bool Start();
    // Serves until `stopFd` becomes readable.
    void Run(int stopFd);

    struct Exchange;  // one request on one connection

private:
    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *version, const char *upload,
                                size_t *uploadSize, void **context);
    static void onCompleted(void *cls, MHD_Connection *connection, void **context,
                            MHD_RequestTerminationCode reason);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);
    enum class Closing { kRoom, kLate, kUntaken, kKeptAlive };
    // Closes the connections the table let go, and notes why.
    void letGo(const std::vector<ConnectionTable::Key> &connections, Closing why);
    void note(Closing why, MHD_Connection *connection);
    // A notice of `kind` from source line `line`, summed with the others of
    // its kind into one counted line per interval.
    void noteLine(const char *kind, int level, int line, const std::string &text,
                  const char *summary);
    // Closes the connections late at `now`: requests and answers, and the
    // newcomers refused for room whose request did not come.
    void closeLate(time_t now);
    // Keeps a newcomer refused for room for its 503, in place of the oldest
    // silent one when too many wait; false when it may not wait.
    bool keepRefused(MHD_Connection *connection, time_t now);
    // Answers 503 to a newcomer refused for room; MHD_NO for any other
    // connection the table let go.
    MHD_Result refuseForRoom(MHD_Connection *connection, void **context);
    bool overTls(MHD_Connection *connection) const;
    // Refuses (105) a request of `what` with a session on the http port.
    bool refusedInClear(MHD_Connection *connection, const char *what, Exchange &exchange);

    // One call of onRequest, which catches what escapes it.
    MHD_Result handle(MHD_Connection *connection, const char *url, const char *method,
                      const char *upload, size_t *uploadSize, void **context);
    // The steps of one request: its head, each piece of its body, then its
    // handling once the body is complete, and the answer.
    void begin(MHD_Connection *connection, const char *method, Exchange &exchange);
    // False when the connection must close: its body has no room.
    bool collect(const char *data, size_t size, Exchange &exchange);
    void route(MHD_Connection *connection, const char *url, const char *method, Exchange &exchange);
    MHD_Result reply(MHD_Connection *connection, Exchange &exchange);
    void login(MHD_Connection *connection, Exchange &exchange);
    KestDRCore::Response loginAnswer(Exchange &exchange, const std::string &output);
    void logout(MHD_Connection *connection, Exchange &exchange);
    void call(MHD_Connection *connection, Exchange &exchange);
    // Runs argv with `input` on its standard input and the client's address
    // added to `environment` while the connection waits, once a slot is
    // free; finishWorkers answers when it ends.
    void startWorker(MHD_Connection *connection, Exchange &exchange,
                     const std::vector<std::string> &argv, const std::string &input,
                     std::vector<std::string> environment = {});
    // Starts the waiting exchanges that may start, best first
    // (worker_slots.h).
    void startWaiting();
    // Forgets a waiting exchange that will not run, and lets the daemon
    // close its connection, which the table no longer holds.
    void dropWaiting(Exchange &exchange);
    // Drops the waiting exchanges whose callers have closed their end.
    void dropHungUp();
    bool launch(Exchange &exchange);
    // Answers a waiting exchange that will not run.
    void endWaiting(Exchange &exchange);
    void expireWaiting(time_t now);
    // Answers the calls whose runner ended, ran too long, or (stopping) all.
    void finishWorkers(bool stopping);
    // Tells the throttle how an admitted login ended (code 0 success, > 0
    // a refusal, < 0 no answer); once per login.
    void settleLogin(Exchange &exchange, int code);
    // Whether a one-time code was accepted for the account before (and, if
    // not, remembers it): a code logs in once.
    bool codeUsedBefore(const std::string &account, const std::string &code, time_t now);
    MHD_Daemon *startDaemon(int port, bool tls);

    HostConfig config_;
    std::string runnerPath_;
    std::string accountToolPath_;
    AccountStore accounts_;
    SessionStore sessions_;
    std::string certificate_, privateKey_;
    MHD_Daemon *http_ = nullptr;
    MHD_Daemon *https_ = nullptr;
    std::list<Exchange *> working_;  // exchanges whose worker runs
    std::list<Exchange *> waiting_;  // exchanges waiting for a slot
    uint64_t arrivals_ = 0;
    // Every connection of both ports, with where its request is.
    ConnectionTable connections_;
    // Newcomers refused for room that wait for their 503: when, and whether
    // their request came.
    struct Refused {
        time_t since = 0;
        bool asked = false;
    };
    std::map<ConnectionTable::Key, Refused> refused_;
    time_t answersChecked_ = 0;
    room::NoticeTally notices_;
    int loginsRunning_ = 0;  // of working_, the password checks
    LoginThrottle throttle_;
    // One-time codes accepted lately, by account, with when.
    std::map<std::string, std::map<std::string, time_t>> usedCodes_;
};

// Seconds of a clock that never goes back, for session ages and deadlines.
time_t MonotonicSeconds();

}  // namespace KEST
