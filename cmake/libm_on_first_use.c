/* The C math library, loaded when one of its functions is first called instead of when the
   program starts: mapping libm and binding it is a tenth of the pages a fresh start touches,
   and answering `initialize` and `tools/list` calls none of it (only SQL math functions,
   full-text ranking and a progress percentage do). Each definition forwards to the system's
   libm.so.6; one that cannot be found gives NaN. The list is the functions the program's
   archives call: a new one left off it only brings libm back into the start, never a fault. */
#include <dlfcn.h>
#include <math.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>

typedef double (*unary_fn)(double);
typedef double (*binary_fn)(double, double);

static void *libm_symbol(const char *name) {
    /* dlopen and dlsym are thread-safe and give the same answer each time, so two threads
       racing here both store the same value. */
    static _Atomic(void *) handle;
    void *library = atomic_load_explicit(&handle, memory_order_acquire);
    if (library == NULL) {
        library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == NULL)
            return NULL;
        atomic_store_explicit(&handle, library, memory_order_release);
    }
    return dlsym(library, name);
}

#define LARKSPAN_LIBM_UNARY(name)                                                  \
    double name(double x) {                                                        \
        static _Atomic(void *) slot;                                               \
        void *found = atomic_load_explicit(&slot, memory_order_acquire);           \
        if (found == NULL) {                                                       \
            found = libm_symbol(#name);                                            \
            atomic_store_explicit(&slot, found, memory_order_release);             \
        }                                                                          \
        unary_fn fn = NULL;                                                        \
        memcpy(&fn, &found, sizeof fn);                                            \
        return fn != NULL ? fn(x) : NAN;                                           \
    }

#define LARKSPAN_LIBM_BINARY(name)                                                 \
    double name(double x, double y) {                                              \
        static _Atomic(void *) slot;                                               \
        void *found = atomic_load_explicit(&slot, memory_order_acquire);           \
        if (found == NULL) {                                                       \
            found = libm_symbol(#name);                                            \
            atomic_store_explicit(&slot, found, memory_order_release);             \
        }                                                                          \
        binary_fn fn = NULL;                                                       \
        memcpy(&fn, &found, sizeof fn);                                            \
        return fn != NULL ? fn(x, y) : NAN;                                        \
    }

LARKSPAN_LIBM_UNARY(acos)
LARKSPAN_LIBM_UNARY(acosh)
LARKSPAN_LIBM_UNARY(asin)
LARKSPAN_LIBM_UNARY(asinh)
LARKSPAN_LIBM_UNARY(atan)
LARKSPAN_LIBM_UNARY(atanh)
LARKSPAN_LIBM_UNARY(cos)
LARKSPAN_LIBM_UNARY(cosh)
LARKSPAN_LIBM_UNARY(exp)
LARKSPAN_LIBM_UNARY(log)
LARKSPAN_LIBM_UNARY(round)
LARKSPAN_LIBM_UNARY(sin)
LARKSPAN_LIBM_UNARY(sinh)
LARKSPAN_LIBM_UNARY(sqrt)
LARKSPAN_LIBM_UNARY(tan)
LARKSPAN_LIBM_UNARY(tanh)
LARKSPAN_LIBM_UNARY(trunc)
LARKSPAN_LIBM_BINARY(atan2)
LARKSPAN_LIBM_BINARY(fmod)
LARKSPAN_LIBM_BINARY(pow)
