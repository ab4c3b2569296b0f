// The platform's web-session functions: log a user in without a password,
// find, read and remove sessions. They work on the host's own session store
// (session_db.h), so a session made here is honoured by the web API host.
//
// A context is a caller-owned record, zero-filled and prepared by
// KestCgiInit; options set on it shape the next KestCgiLoginNoAuth.
// Session records are json-c objects read with KestCgiJsonRecordGet and
// released with json_object_put.
#pragma once

#include <json-c/json.h>
#include <stddef.h>

enum KESTCGI_OPTION {
    KESTCGI_OPT_SESSION = 1,    // 1: the login makes a session
    KESTCGI_OPT_REMOTE_IP = 3,  // 1: the session records the client address
    KESTCGI_OPT_APP = 7,        // text: the app that makes the session
    KESTCGI_OPT_EXTRA = 9,      // JSON object text kept with the session
    KESTCGI_OPT_TIMEOUT = 10,   // seconds without use; -1 never ends
    KESTCGI_OPT_UI = 11,        // JSON object text of user-interface options
};

enum KESTCGI_FIELD {
    KESTCGI_FIELD_USER = 1,
    KESTCGI_FIELD_SID = 2,
    KESTCGI_FIELD_APP = 13,
    KESTCGI_FIELD_EXTRA = 14,
};

typedef struct _tag_KESTCGI_CTX_ {
    int initialized;
    int makeSession;
    int recordRemote;
    int timeoutSet;
    long long timeout;
    char app[128];
    char extra[1024];
    char ui[1024];
} KESTCGI_CTX;

typedef struct _tag_KESTCGI_LOGIN_REC_ {
    char szUser[492];
} KESTCGI_LOGIN_REC;

// Prepares the context (`config` is reserved: ""); 0, or -1 for a null one.
int KestCgiInit(const char *config, KESTCGI_CTX *ctx);
void KestCgiFree(KESTCGI_CTX *ctx);

// Non-zero when the option was taken: 1, 3 and 10 take numbers, 7, 9 and 11
// text (9 and 11 a JSON object).
int KestCgiSetOption(KESTCGI_CTX *ctx, int option, long long value);
int KestCgiSetOption(KESTCGI_CTX *ctx, int option, const char *value);

// JSON text of the default user-interface options of a login.
const char *KestCgiLoginUIJsonConfigTemplate();

// Makes a session for the record's user without a password; 1 with its id
// in `sid`, else 0. Needs options 1, 7 and 10.
int KestCgiLoginNoAuth(KESTCGI_CTX *ctx, char *sid, size_t sidSize, const KESTCGI_LOGIN_REC *rec);

// Removes the session whose field equals `value` (field 2, the id);
// non-zero when one was removed.
int KestCgiRemoveSessionByIndex(KESTCGI_CTX *ctx, int field, const char *value);

// Calls `callback` with each live session and `data`; removes those it
// answers 0 for. 0 on success, -1 when the store failed.
typedef int (*KESTCGI_SESSION_FUNC)(struct json_object *record, void *data);
int KestCgiRemoveSessionByFunc(KESTCGI_CTX *ctx, KESTCGI_SESSION_FUNC callback, void *data);

// 1 with the live session of `sid` in `*record`, else 0.
int KestCgiGetSessionBySID(KESTCGI_CTX *ctx, const char *sid, struct json_object **record);

// Copies a field of a record into `buf`; non-zero when it was there and fit.
int KestCgiJsonRecordGet(struct json_object *record, int field, char *buf, size_t size);

// The address of the client this process serves ("REMOTE_ADDR"); 0 with it
// in `buf`, -1 when it serves none.
int KestCgiGetRemoteIP(char *buf, size_t size);
