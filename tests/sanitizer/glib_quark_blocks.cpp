// Linked into every program of the sanitizer build (-DSANITIZE=ON), nowhere else.
//
// GLib keeps its quark table in one block of pointers, 2048 of them at first (allocated by
// GLib's constructor). Each time the table is full GLib copies it into a block 2048 pointers
// larger and leaves the old block allocated on purpose, since another thread may still read it.
// A process with many windows, dialogs and actions outgrows the first block, and the leak
// checker then reports the old one. GLib and GTK are built without frame pointers, so the
// fast unwinder's stack of that block never reaches a frame the suppression list could name.
//
// Here the address sanitizer's allocation hook notes every block whose size is a whole number
// of those 2048-pointer steps, and at exit, before the leak check, each noted block that is
// still allocated and holds a copy of the table's start (no string for quark 0, then the very
// strings of the first quarks) is marked as not a leak. Anything else stays checked.

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

// The sanitizer runtime's allocator interface (GCC ships no header of it).
extern "C" {
int __sanitizer_get_ownership(const volatile void* ptr);
std::size_t __sanitizer_get_allocated_size(const volatile void* ptr);
}

namespace glib_quark_blocks {
namespace {

constexpr std::size_t kStep = 2048 * sizeof(char*);
// Blocks of such sizes that are alive at one time; freed ones are dropped when the list is full.
constexpr std::size_t kSlots = 1024;
// How many of the first quarks a block must hold to count as a copy of the table.
constexpr unsigned kCheckedQuarks = 64;

// Zero-initialised before any constructor runs: GLib's constructor allocates the first block.
std::atomic<void*> noted[kSlots];

bool note(void* block) {
  for (auto& slot : noted) {
    void* expected = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, block, std::memory_order_relaxed))
      return true;
  }
  return false;
}

void drop_freed() {
  for (auto& slot : noted) {
    void* block = slot.load(std::memory_order_relaxed);
    if (block != nullptr && !__sanitizer_get_ownership(block))
      slot.compare_exchange_strong(block, nullptr, std::memory_order_relaxed);
  }
}

using QuarkToString = const char* (*)(unsigned);

bool is_quark_table_copy(void* block, QuarkToString quark_to_string) {
  if (!__sanitizer_get_ownership(block)) return false;
  const std::size_t size = __sanitizer_get_allocated_size(block);
  if (size == 0 || size % kStep != 0) return false;
  auto* const* strings = static_cast<const char* const*>(block);
  if (strings[0] != nullptr) return false;
  for (unsigned quark = 1; quark <= kCheckedQuarks; ++quark) {
    const char* string = quark_to_string(quark);
    if (string == nullptr || strings[quark] != string) return false;
  }
  return true;
}

void ignore_quark_blocks() {
  // Looked up rather than linked: a program without GLib has no quark table.
  auto quark_to_string = reinterpret_cast<QuarkToString>(dlsym(RTLD_DEFAULT, "g_quark_to_string"));
  if (quark_to_string == nullptr) return;
  for (auto& slot : noted) {
    void* block = slot.load(std::memory_order_relaxed);
    if (block != nullptr && is_quark_table_copy(block, quark_to_string)) __lsan_ignore_object(block);
  }
}

// The sanitizer runtime registers its leak check at start-up, before any constructor of the
// program; exit handlers run last registered first, so this one runs before the check.
__attribute__((constructor)) void register_exit_handler() { std::atexit(ignore_quark_blocks); }

}  // namespace
}  // namespace glib_quark_blocks

// The runtime's weak hook, called after every allocation, from the first one on (the dynamic
// loader binds it to this definition, which the link exports). It must not allocate.
extern "C" void __sanitizer_malloc_hook(const volatile void* ptr, std::size_t size) {
  using namespace glib_quark_blocks;
  if (ptr == nullptr || size == 0 || size % kStep != 0) return;
  void* block = const_cast<void*>(ptr);
  if (!note(block)) {
    drop_freed();
    note(block);
  }
}
