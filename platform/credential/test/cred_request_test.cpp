// What the credential library refuses before any traffic.
#include "credential/cred_request.h"

#include <gtest/gtest.h>

namespace {

using KEST::CredRequest;

TEST(CredRequest, RefusesUrlsItCannotMakeSafely) {
    struct Case {
        const char *protocol, *host;
        int port;
        bool ok;
    } cases[] = {
        {"https", "10.0.0.2", 8443, true},
        {"http", "nas.example", 80, true},
        {"https", "fe80::1", 443, true},
        {"ftp", "10.0.0.2", 21, false},
        {"https", "", 443, false},
        {"https", "10.0.0.2", 0, false},
        {"https", "10.0.0.2", 70000, false},
        {"https", "evil.example/x?", 443, false},
        {"https", "user@evil.example", 443, false},
        {"flk", "alias-without-map", 443, false},
    };
    for (const Case &c : cases) {
        // A fresh request for each row keeps an earlier row's error from satisfying the GetError
        // check below.
        CredRequest request;
        EXPECT_EQ(request.SetURL(c.protocol, c.host, c.port, "webapi/query.cgi"), c.ok)
            << c.protocol << " " << c.host << " " << c.port;
        if (!c.ok) {
            EXPECT_NE(request.GetError(), 0);
        }
    }
}

TEST(CredRequest, SecretsNeverGoOutOverHttp) {
    KESTCred cred;
    cred.protocol = "http";
    cred.host = "127.0.0.1";
    cred.port = 9;  // nothing listens: a send would fail with 5, not 7
    cred.account = "admin";
    cred.password = "hunter2";
    CredRequest request;
    // Building the request succeeds even for an http credential; the refusal comes from Process.
    ASSERT_TRUE(CredRequest::CreateWebAPIRequest(request, &cred, nullptr, "KEST.Core.System", 2,
                                                 "info", Json::Value()));
    request.SetEncryptMode(CredRequest::ENCRYPT_HTTPS_ONLY);
    EXPECT_FALSE(request.Process(true, CredRequest::MODE_REQUEST));
    EXPECT_EQ(request.GetError(), CredRequest::ERR_PLAIN_HTTP);

    // A session is a secret too, whatever the request's mode.
    KESTCredSess session;
    session.accessToken = "live-session";
    CredRequest withSession;
    ASSERT_TRUE(CredRequest::CreateWebAPIRequest(withSession, &cred, &session, "KEST.Core.System",
                                                 2, "info", Json::Value()));
    // No encrypt mode is set on this request, so the token alone must bring the refusal.
    EXPECT_FALSE(withSession.Process(true, CredRequest::MODE_REQUEST));
    EXPECT_EQ(withSession.GetError(), CredRequest::ERR_PLAIN_HTTP);

    KESTCredSess sess;
    Json::Value answer;
    EXPECT_FALSE(KEST::CredRequestUtil::LoginWithOTP(&cred, "", &sess, answer));
    // A refused login must leave both outputs empty, so that a caller finds no token or answer to
    // take for a result.
    EXPECT_TRUE(sess.accessToken.empty());
    EXPECT_TRUE(answer.isNull());

    // Without encryption the same request is tried, and fails to connect.
    CredRequest plain;
    // This is the control: with neither mode nor session, ERR_CONNECT shows that http by itself is
    // not what the checks above refuse.
    ASSERT_TRUE(CredRequest::CreateWebAPIRequest(plain, &cred, nullptr, "KEST.Core.System", 2,
                                                 "info", Json::Value()));
    EXPECT_FALSE(plain.Process(true, CredRequest::MODE_REQUEST));
    EXPECT_EQ(plain.GetError(), CredRequest::ERR_CONNECT);
    EXPECT_FALSE(
        CredRequest::CreateWebAPIRequest(plain, nullptr, nullptr, "a", 1, "m", Json::Value()));
}

}  // namespace
