// Zero-filled arrays whose bytes are counted, the strings and rings built on
// them, and the single failure path of the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "core/coding_state.h"

// What throw_message raises. msg is a constant text, or null when the failure
// was reported already (for example by perror).
struct ZorvelError {
  const char* msg;
};
[[noreturn]] void throw_message(const char* msg);

// Counts the bytes of every tracked block; the peak ends up in the final
// report. The counters are 64-bit so that no level or header can overflow them.
class ResourceMonitor {
 public:
  ResourceMonitor() : start(clock()) {}
  void account(int64_t delta) {
    in_use += delta;
    if (in_use > peak) peak = in_use;
  }
  // "Time %1.2f sec, used %d bytes of memory\n"
  void report() const;

  int64_t in_use = 0;
  int64_t peak = 0;
  clock_t start;
};
extern ResourceMonitor resource_monitor;

// A zero-filled block of n elements, optionally aligned to ALIGN bytes (the
// block is then ALIGN bytes longer, and element 0 lies 1..ALIGN bytes above
// its start). Allocation is calloc, so large tables are zeroed lazily by the
// kernel instead of by a pass over them. Never copied.
void advise_huge_pages(void* p, size_t bytes);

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

// Growable text; data[count - 1] is always its NUL, so size() counts it.
class ByteString : public TrackedArray<char> {
 public:
  explicit ByteString(const char* s = "") : TrackedArray<char>(1) { append(s); }
  void push_back(char c) {
    if (count == capacity) {
      int old = count;
      resize(count * 2 > 0 ? count * 2 : 1);
      count = old;
    }
    data[count++] = c;
  }
  void pop_back() {
    if (count > 0) --count;
  }
  void append(const char* s) {
    pop_back();
    while (*s) push_back(*s++);
    push_back(0);
  }
  // s may be this string's own text (shortened in place by a NUL).
  void assign(const char* s) {
    size_t len = std::strlen(s);
    resize(int(len) + 1);
    std::memmove(data, s, len + 1);
  }
  const char* c_str() const { return data; }
  char* c_str() { return data; }
};

// Ring of every coded byte; the size is 0 or a power of two.
class HistoryBuffer : public TrackedArray<U8> {
 public:
  explicit HistoryBuffer(int n = 0) : TrackedArray<U8>(n) {}
  void set_size(int n) {
    if (n != 0) resize(n);
  }
  U8& at(int i) { return data[U32(i) & U32(count - 1)]; }
  // The i-th last whole byte: (byte_pos - i) modulo 2^32, masked into the ring.
  int back(int i) const { return data[(U32(byte_pos) - U32(i)) & U32(count - 1)]; }
  int size() const { return count; }
};

// Ring of ints; the size is a power of two.
class IntRingBuffer : public TrackedArray<int> {
 public:
  explicit IntRingBuffer(int n) : TrackedArray<int>(n) {}
  int& at(int i) { return data[U32(i) & U32(count - 1)]; }
};

extern HistoryBuffer history;
