/*
 * Puts plain functions over SessionDB: a caller sets options on a context, and the login turns
 * them into a session record, stores it and hands back the id. Reading goes the other way, from
 * stored rows to json-c objects whose text fields are then copied out. Each call that needs the
 * store opens its own SessionDB and closes it on return, so a context carries options and no
 * connection. KestCgiInit must come first, because the option, login, lookup and removal calls
 * refuse a context whose initialized flag is unset.
 */
#include "kestcgi/kest_cgi.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kestcgi/session_db.h"

namespace {

const char kUITemplate[] = "{\"hide\":false,\"title\":\"\"}";

// All or nothing: a text that does not fit leaves the buffer as it was. The terminator needs a
// byte too, so a 128-byte buffer takes at most 127.
bool copyText(const std::string &text, char *buf, size_t size) {
    if (buf == nullptr || size == 0 || text.size() >= size) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

// Arrays and bare numbers parse as JSON as well, hence the type check. A failed parse gives null,
// which json_object_put accepts.
bool isJsonObject(const char *text) {
    json_object *o = json_tokener_parse(text);
    bool ok = o != nullptr && json_object_is_type(o, json_type_object);
    json_object_put(o);
    return ok;
}

// The caller owns the result and releases it with json_object_put. The member names must match
// those in fieldKey.
json_object *toRecord(const KEST::SessionRecord &r) {
    json_object *o = json_object_new_object();
    json_object_object_add(o, "user", json_object_new_string(r.user.c_str()));
    // Left out for a hash-only login, so that asking for its id answers 0 and not an empty text.
    if (!r.sid.empty()) json_object_object_add(o, "sid", json_object_new_string(r.sid.c_str()));
    json_object_object_add(o, "app", json_object_new_string(r.app.c_str()));
    json_object_object_add(o, "extra", json_object_new_string(r.extra.c_str()));
    json_object_object_add(o, "remote", json_object_new_string(r.remote.c_str()));
    json_object_object_add(o, "timeout", json_object_new_int64(r.timeout));
    return o;
}

const char *fieldKey(int field) {
    switch (field) {
        case KESTCGI_FIELD_USER:
            return "user";
        case KESTCGI_FIELD_SID:
            return "sid";
        case KESTCGI_FIELD_APP:
            return "app";
        case KESTCGI_FIELD_EXTRA:
            return "extra";
        default:
            return nullptr;
    }
}

}  // namespace

int KestCgiInit(const char *, KESTCGI_CTX *ctx) {
    if (ctx == nullptr) return -1;
    memset(ctx, 0, sizeof(*ctx));
    ctx->initialized = 1;
    return 0;
}

void KestCgiFree(KESTCGI_CTX *ctx) {
    if (ctx != nullptr) memset(ctx, 0, sizeof(*ctx));
}

int KestCgiSetOption(KESTCGI_CTX *ctx, int option, long long value) {
    if (ctx == nullptr || !ctx->initialized) return 0;
    switch (option) {
        case KESTCGI_OPT_SESSION:
            ctx->makeSession = value != 0;
            return 1;
        case KESTCGI_OPT_REMOTE_IP:
            ctx->recordRemote = value != 0;
            return 1;
        case KESTCGI_OPT_TIMEOUT:
            // -1 is the one negative value taken. A refused value, such as 0 or -2, leaves an
            // earlier time-out standing.
            if (value == 0 || value < -1) return 0;
            ctx->timeout = value;
            ctx->timeoutSet = 1;
            return 1;
        default:
            return 0;
    }
}

int KestCgiSetOption(KESTCGI_CTX *ctx, int option, const char *value) {
    if (ctx == nullptr || !ctx->initialized || value == nullptr) return 0;
    switch (option) {
        case KESTCGI_OPT_APP:
            return copyText(value, ctx->app, sizeof(ctx->app)) ? 1 : 0;
        case KESTCGI_OPT_EXTRA:
            // Checked before the copy, so a refused text leaves the earlier one in place.
            return isJsonObject(value) && copyText(value, ctx->extra, sizeof(ctx->extra)) ? 1 : 0;
        case KESTCGI_OPT_UI:
            return isJsonObject(value) && copyText(value, ctx->ui, sizeof(ctx->ui)) ? 1 : 0;
        default:
            return 0;
    }
}

const char *KestCgiLoginUIJsonConfigTemplate() { return kUITemplate; }

int KestCgiLoginNoAuth(KESTCGI_CTX *ctx, char *sid, size_t sidSize, const KESTCGI_LOGIN_REC *rec) {
    if (ctx == nullptr || !ctx->initialized || !ctx->makeSession || !ctx->timeoutSet ||
        ctx->app[0] == '\0' || sid == nullptr || rec == nullptr)
        return 0;
    KEST::SessionRecord record;
    // The name may fill the whole array without a terminator; strnlen stops at its end.
    record.user.assign(rec->szUser, strnlen(rec->szUser, sizeof(rec->szUser)));
    if (record.user.empty()) return 0;
    record.app = ctx->app;
    record.extra = ctx->extra;
    record.ui = ctx->ui;
    record.timeout = ctx->timeout;
    char remote[256] = "";
    // Having no client address is no failure: the session is made with an empty one.
    if (ctx->recordRemote && KestCgiGetRemoteIP(remote, sizeof(remote)) == 0)
        record.remote = remote;
    KEST::SessionDB store;
    std::string id = store.Create(record, true, time(nullptr));
    // The caller's buffer needs 65 bytes, 64 digits and the terminator. With less, the row just
    // stored is removed again, so no session stays behind whose id nobody received.
    if (id.empty() || !copyText(id, sid, sidSize)) {
        if (!id.empty()) store.Remove(id);
        return 0;
    }
    return 1;
}

int KestCgiRemoveSessionByIndex(KESTCGI_CTX *ctx, int field, const char *value) {
    if (ctx == nullptr || !ctx->initialized || field != KESTCGI_FIELD_SID || value == nullptr)
        return 0;
    KEST::SessionDB store;
    return store.Remove(value) ? 1 : 0;
}

int KestCgiRemoveSessionByFunc(KESTCGI_CTX *ctx, KESTCGI_SESSION_FUNC callback, void *data) {
    if (ctx == nullptr || !ctx->initialized || callback == nullptr) return -1;
    KEST::SessionDB store;
    // The callback runs inside the store's write transaction, so other writers wait until it has
    // seen the last session.
    bool ok = store.RemoveIf(
        [&](const KEST::SessionRecord &r) {
            json_object *record = toRecord(r);
            bool remove = callback(record, data) == 0;
            // Released as soon as the callback returns; one that wants to keep the record must
            // take its own reference.
            json_object_put(record);
            return remove;
        },
        time(nullptr));
    return ok ? 0 : -1;
}

int KestCgiGetSessionBySID(KESTCGI_CTX *ctx, const char *sid, json_object **record) {
    if (ctx == nullptr || !ctx->initialized || sid == nullptr || record == nullptr) return 0;
    *record = nullptr;
    KEST::SessionDB store;
    KEST::SessionRecord r;
    // Looking a session up here does not count as use, so its last use stays unchanged.
    if (!store.Find(sid, time(nullptr), false, r)) return 0;
    *record = toRecord(r);
    return 1;
}

int KestCgiJsonRecordGet(json_object *record, int field, char *buf, size_t size) {
    const char *key = fieldKey(field);
    json_object *value = nullptr;
    // Without the type check, json_object_get_string would turn a number or an object into text
    // and pass it off as the field.
    if (record == nullptr || key == nullptr || !json_object_object_get_ex(record, key, &value) ||
        !json_object_is_type(value, json_type_string))
        return 0;
    return copyText(json_object_get_string(value), buf, size) ? 1 : 0;
}

int KestCgiGetRemoteIP(char *buf, size_t size) {
    const char *addr = getenv("REMOTE_ADDR");
    if (addr == nullptr || addr[0] == '\0' || !copyText(addr, buf, size)) return -1;
    return 0;
}
