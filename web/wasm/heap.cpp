// The WebAssembly module's heap with a gauge: every allocation of the
// library (operator new) and of the JavaScript side (web_alloc) is counted,
// so that a test can see that playing and destroying players gives back all
// they took.
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
// One module instance is one heap: the gauge belongs to it, as the heap does.
size_t inUse = 0;

void *take(size_t size) {
  void *block = std::malloc(size ? size : 1);
  if (block)
    inUse += malloc_usable_size(block);
  return block;
}

void give(void *block) {
  if (block) {
    inUse -= malloc_usable_size(block);
    std::free(block);
  }
}
} // namespace

void *operator new(size_t size) {
  if (void *block = take(size))
    return block;
  __builtin_trap(); // out of memory: nothing can be thrown here
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return take(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return take(size); }
void operator delete(void *block) noexcept { give(block); }
void operator delete[](void *block) noexcept { give(block); }
void operator delete(void *block, size_t) noexcept { give(block); }
void operator delete[](void *block, size_t) noexcept { give(block); }

extern "C" {
void *web_alloc(size_t size) { return take(size); }
void web_free(void *block) { give(block); }
size_t web_heap_in_use() { return inUse; }
}
