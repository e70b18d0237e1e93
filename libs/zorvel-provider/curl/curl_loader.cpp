// libcurl, loaded when first called instead of when the program starts: its dependency
// tree (TLS, LDAP, RTMP, SSH libraries and their start-up code) costs a fresh process
// several milliseconds, and most runs of larkspan-mcp never make an HTTP request. These
// definitions of the libcurl functions the programs use forward to the real ones found
// in libcurl.so.4; when that library cannot be loaded every call fails the way libcurl
// reports a failed initialisation.
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include <dlfcn.h>

namespace {

void* library() {
    static void* const handle = [] {
        void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        return h;
    }();
    return handle;
}

template <class Fn>
Fn real(const char* name) {
    void* handle = library();
    return handle == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Each function is looked up once; the static is initialised thread-safely.
#define ZORVEL_CURL_REAL(name) static const auto fn = real<decltype(&::name)>(#name)

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    ZORVEL_CURL_REAL(curl_global_init);
    return fn != nullptr ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    ZORVEL_CURL_REAL(curl_easy_init);
    return fn != nullptr ? fn() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    ZORVEL_CURL_REAL(curl_easy_cleanup);
    if (fn != nullptr)
        fn(curl);
}

void curl_easy_reset(CURL* curl) {
    ZORVEL_CURL_REAL(curl_easy_reset);
    if (fn != nullptr)
        fn(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
    ZORVEL_CURL_REAL(curl_easy_perform);
    return fn != nullptr ? fn(curl) : CURLE_FAILED_INIT;
}

// The one argument after the option has the type its number range says.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    ZORVEL_CURL_REAL(curl_easy_setopt);
    if (fn == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    const int number = static_cast<int>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        code = fn(curl, option, va_arg(args, long));
    } else if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        code = fn(curl, option, va_arg(args, void*));
    } else if (number < CURLOPTTYPE_OFF_T) {
        code = fn(curl, option, va_arg(args, void (*)()));
    } else if (number < CURLOPTTYPE_BLOB) {
        code = fn(curl, option, va_arg(args, curl_off_t));
    } else {
        code = fn(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

// Every info value is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    ZORVEL_CURL_REAL(curl_easy_getinfo);
    if (fn == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return fn(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    ZORVEL_CURL_REAL(curl_easy_strerror);
    return fn != nullptr ? fn(code) : "libcurl could not be loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    ZORVEL_CURL_REAL(curl_slist_append);
    return fn != nullptr ? fn(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    ZORVEL_CURL_REAL(curl_slist_free_all);
    if (fn != nullptr)
        fn(list);
}

CURLU* curl_url(void) {
    ZORVEL_CURL_REAL(curl_url);
    return fn != nullptr ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    ZORVEL_CURL_REAL(curl_url_cleanup);
    if (fn != nullptr)
        fn(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    ZORVEL_CURL_REAL(curl_url_set);
    return fn != nullptr ? fn(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    ZORVEL_CURL_REAL(curl_url_get);
    return fn != nullptr ? fn(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    ZORVEL_CURL_REAL(curl_url_strerror);
    return fn != nullptr ? fn(code) : "libcurl could not be loaded";
}

void curl_free(void* p) {
    ZORVEL_CURL_REAL(curl_free);
    if (fn != nullptr)
        fn(p);
}

} // extern "C"
