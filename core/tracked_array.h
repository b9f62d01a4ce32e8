// Zero-filled arrays whose bytes are counted in the resource monitor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/failure.h"
#include "core/resource_monitor.h"
#include "platform/memory.h"

// A zero-filled block of n elements, optionally aligned to ALIGN bytes (the
// block is then ALIGN bytes longer, and element 0 lies 1..ALIGN bytes above
// its start). Allocation is calloc, so large tables are zeroed lazily by the
// kernel instead of by a pass over them. Never copied.
template <class T, int ALIGN = 0>
class TrackedArray {
  static_assert(std::is_trivially_copyable_v<T>, "tracked elements are plain data");

 public:
  explicit TrackedArray(int n = 0) { allocate(n); }
  ~TrackedArray() { release(); }
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;

  // Unchecked: the per-bit path relies on callers keeping 0 <= i < capacity.
  T& at(int i) { return data[i]; }
  const T& at(int i) const { return data[i]; }
  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }
  T* ptr() { return data; }
  const T* ptr() const { return data; }
  int size() const { return count; }
  int allocated() const { return capacity; }

  // k <= capacity only changes the count (elements beyond it keep their
  // values); otherwise a new zeroed block is counted, the first count elements
  // are copied, and only then is the old block released.
  void resize(int k) {
    if (k <= capacity) {
      count = k;
      return;
    }
    char* old_raw = raw;
    T* old_data = data;
    int old_count = count;
    int old_capacity = capacity;
    allocate(k);
    if (old_count > 0) std::memcpy(static_cast<void*>(data), old_data, size_t(old_count) * sizeof(T));
    if (old_raw) {
      resource_monitor.account(-block_bytes(old_capacity));
      std::free(old_raw);
    }
  }

 protected:
  static int64_t block_bytes(int n) { return int64_t(n) * int64_t(sizeof(T)) + ALIGN; }

  void allocate(int n) {
    capacity = count = n;
    raw = nullptr;
    data = nullptr;
    if (n <= 0) return;
    int64_t bytes = block_bytes(n);
    resource_monitor.account(bytes);
    raw = static_cast<char*>(std::calloc(size_t(bytes), 1));
    if (!raw) throw_message("Out of memory");
    // The large tables are read at random positions every bit: huge pages
    // spare most of the TLB misses. Only a hint; the kernel may ignore it.
    if (bytes >= (int64_t(1) << 21)) advise_huge_pages(raw, size_t(bytes));
    if (ALIGN)
      data = reinterpret_cast<T*>(raw + ALIGN - (reinterpret_cast<uintptr_t>(raw) % ALIGN));
    else
      data = reinterpret_cast<T*>(raw);
  }
  void release() {
    if (!raw) return;
    resource_monitor.account(-block_bytes(capacity));
    std::free(raw);
    raw = nullptr;
    data = nullptr;
  }

  int count = 0;
  int capacity = 0;
  char* raw = nullptr;
  T* data = nullptr;
};
