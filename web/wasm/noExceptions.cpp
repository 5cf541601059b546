// The WebAssembly build runs without C++ exceptions. The C++ runtime's
// headers still throw where a container cannot grow; without a way to catch
// it such a throw stops the module, as a trap the calling JavaScript sees as
// a RuntimeError.
#include <cstddef>

extern "C" {

void *__cxa_allocate_exception(size_t) { __builtin_trap(); }

void __cxa_throw(void *, void *, void (*)(void *)) { __builtin_trap(); }
}
