// The libcurl calls of this library, resolved on the first call instead of
// at process start. libcurl brings some thirty shared libraries with it, and
// loading and relocating them dominated the start of every program that
// links this library, most of which (the engine's tools reading a record or
// a progress) never talk to a peer. The definitions are hidden: they serve
// this library's own calls and never stand in for libcurl in the process.
//
// When libcurl cannot be loaded every call fails as libcurl's own would
// (null handles, CURLE_FAILED_INIT), and the request reports a failure.
#define CURL_DISABLE_TYPECHECK
#include <dlfcn.h>
#include <syslog.h>

#include <cstdarg>

#pragma GCC visibility push(hidden)
#include <curl/curl.h>

namespace {

const char kLibrary[] = "libcurl.so.4";

struct CurlCalls {
    CURLcode (*globalInit)(long);
    CURL *(*easyInit)();
    void (*easyCleanup)(CURL *);
    void (*easyReset)(CURL *);
    CURLcode (*easySetopt)(CURL *, CURLoption, ...);
    CURLcode (*easyPerform)(CURL *);
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...);
    CURLHcode (*easyHeader)(CURL *, const char *, size_t, unsigned int, int, curl_header **);
    curl_slist *(*slistAppend)(curl_slist *, const char *);
    void (*slistFreeAll)(curl_slist *);
    CURLU *(*url)();
    void (*urlCleanup)(CURLU *);
    CURLUcode (*urlSet)(CURLU *, CURLUPart, const char *, unsigned int);
    CURLUcode (*urlGet)(CURLU *, CURLUPart, char **, unsigned int);
    void (*free)(void *);
    bool loaded;
};

template <typename Fn>
bool resolve(void *library, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

CurlCalls load() {
    CurlCalls c = {};
    void *library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to load %s: %s", __FILE__, __LINE__, kLibrary, dlerror());
        return c;
    }
    c.loaded = resolve(library, "curl_global_init", c.globalInit) &&
               resolve(library, "curl_easy_init", c.easyInit) &&
               resolve(library, "curl_easy_cleanup", c.easyCleanup) &&
               resolve(library, "curl_easy_reset", c.easyReset) &&
               resolve(library, "curl_easy_setopt", c.easySetopt) &&
               resolve(library, "curl_easy_perform", c.easyPerform) &&
               resolve(library, "curl_easy_getinfo", c.easyGetinfo) &&
               resolve(library, "curl_easy_header", c.easyHeader) &&
               resolve(library, "curl_slist_append", c.slistAppend) &&
               resolve(library, "curl_slist_free_all", c.slistFreeAll) &&
               resolve(library, "curl_url", c.url) &&
               resolve(library, "curl_url_cleanup", c.urlCleanup) &&
               resolve(library, "curl_url_set", c.urlSet) &&
               resolve(library, "curl_url_get", c.urlGet) && resolve(library, "curl_free", c.free);
    if (!c.loaded) syslog(LOG_ERR, "%s:%d %s lacks a call", __FILE__, __LINE__, kLibrary);
    // The library stays loaded for the life of the process.
    return c;
}

const CurlCalls &curl() {
    static const CurlCalls calls = load();
    return calls;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().loaded ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init(void) { return curl().loaded ? curl().easyInit() : nullptr; }

void curl_easy_cleanup(CURL *handle) {
    if (handle != nullptr && curl().loaded) curl().easyCleanup(handle);
}

void curl_easy_reset(CURL *handle) {
    if (handle != nullptr && curl().loaded) curl().easyReset(handle);
}

// The option's number tells the type of its one argument, as for libcurl.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = curl().easySetopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_OFF_T || option >= CURLOPTTYPE_BLOB) {
        // Data, callback and blob arguments all travel as pointers.
        rc = curl().easySetopt(handle, option, va_arg(args, void *));
    } else {
        rc = curl().easySetopt(handle, option, va_arg(args, curl_off_t));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL *handle) {
    return curl().loaded ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

// Every item is read into the place its one pointer argument names.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void *out = va_arg(args, void *);
    va_end(args);
    return curl().easyGetinfo(handle, info, out);
}

CURLHcode curl_easy_header(CURL *handle, const char *name, size_t index, unsigned int origin,
                           int request, curl_header **header) {
    return curl().loaded ? curl().easyHeader(handle, name, index, origin, request, header)
                         : CURLHE_NOT_BUILT_IN;
}

curl_slist *curl_slist_append(curl_slist *list, const char *text) {
    return curl().loaded ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist *list) {
    if (list != nullptr && curl().loaded) curl().slistFreeAll(list);
}

CURLU *curl_url(void) { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU *handle) {
    if (handle != nullptr && curl().loaded) curl().urlCleanup(handle);
}

CURLUcode curl_url_set(CURLU *handle, CURLUPart part, const char *content, unsigned int flags) {
    return curl().loaded ? curl().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU *handle, CURLUPart part, char **content, unsigned int flags) {
    return curl().loaded ? curl().urlGet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void *p) {
    if (p != nullptr && curl().loaded) curl().free(p);
}

}  // extern "C"

#pragma GCC visibility pop
