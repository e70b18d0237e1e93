// zlib, bzip2 and xz, loaded when the content screen first inflates a member instead of when
// the program starts, as libcrypto is (crypto_loader.cpp): a fresh larkspan-mcp maps nothing
// but the C library, and the system's copies are the ones used, so their security updates
// apply. When a library cannot be loaded every call fails the way that library reports a
// failure, so the screen holds the file back as not checked.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <dlfcn.h>

namespace {

template <class Fn>
Fn real(const char* library, const char* name) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Each function is looked up once; the static is initialised thread-safely.
#define ZORVEL_ZLIB_REAL(name) static const auto fn = real<decltype(&::name)>("libz.so.1", #name)
#define ZORVEL_BZ2_REAL(name)                                                                      \
    static const auto fn = real<decltype(&::name)>("libbz2.so.1.0", #name)
#define ZORVEL_LZMA_REAL(name)                                                                     \
    static const auto fn = real<decltype(&::name)>("liblzma.so.5", #name)

} // namespace

extern "C" {

int inflateInit2_(z_streamp strm, int window_bits, const char* version, int stream_size) {
    ZORVEL_ZLIB_REAL(inflateInit2_);
    return fn != nullptr ? fn(strm, window_bits, version, stream_size) : Z_VERSION_ERROR;
}

int inflate(z_streamp strm, int flush) {
    ZORVEL_ZLIB_REAL(inflate);
    return fn != nullptr ? fn(strm, flush) : Z_STREAM_ERROR;
}

int inflateReset(z_streamp strm) {
    ZORVEL_ZLIB_REAL(inflateReset);
    return fn != nullptr ? fn(strm) : Z_STREAM_ERROR;
}

int inflateEnd(z_streamp strm) {
    ZORVEL_ZLIB_REAL(inflateEnd);
    return fn != nullptr ? fn(strm) : Z_STREAM_ERROR;
}

int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small) {
    ZORVEL_BZ2_REAL(BZ2_bzDecompressInit);
    return fn != nullptr ? fn(strm, verbosity, small) : BZ_CONFIG_ERROR;
}

int BZ2_bzDecompress(bz_stream* strm) {
    ZORVEL_BZ2_REAL(BZ2_bzDecompress);
    return fn != nullptr ? fn(strm) : BZ_PARAM_ERROR;
}

int BZ2_bzDecompressEnd(bz_stream* strm) {
    ZORVEL_BZ2_REAL(BZ2_bzDecompressEnd);
    return fn != nullptr ? fn(strm) : BZ_PARAM_ERROR;
}

lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t memlimit, uint32_t flags) {
    ZORVEL_LZMA_REAL(lzma_stream_decoder);
    return fn != nullptr ? fn(strm, memlimit, flags) : LZMA_PROG_ERROR;
}

lzma_ret lzma_code(lzma_stream* strm, lzma_action action) {
    ZORVEL_LZMA_REAL(lzma_code);
    return fn != nullptr ? fn(strm, action) : LZMA_PROG_ERROR;
}

void lzma_end(lzma_stream* strm) {
    ZORVEL_LZMA_REAL(lzma_end);
    if (fn != nullptr)
        fn(strm);
}

} // extern "C"
