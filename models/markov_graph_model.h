// Dynamic Markov graph: a state machine with one node per bit context, one
// successor per bit value, two bit counts and a bit-history state per node.
// Nodes whose transitions are taken often are cloned so that their context
// splits; a full graph is rebuilt as 256 trees of two-way branches (an
// order-1 structure of the previous byte).
#pragma once
#include "core/coding_state.h"
#include "core/tracked_array.h"

// 12 bytes: successors after a 0 and a 1 bit, then one word holding the
// bit-history state (bits 0..7) and the counts of 0 and 1 bits in 1/256 bit
// units (bits 8..19 and 20..31). Counts stop below 4056, so 12 bits suffice.
struct MarkovNode {
  U32 next[2];
  U32 packed;

  int state() const { return int(packed & 0xFF); }
  int count0() const { return int((packed >> 8) & 0xFFF); }
  int count1() const { return int(packed >> 20); }
  int count(int bit) const { return bit ? count1() : count0(); }
  void set_state(int s) { packed = (packed & ~0xFFu) | U32(s); }
  void set_count0(int c) { packed = (packed & ~0xFFF00u) | U32(c) << 8; }
  void set_count1(int c) { packed = (packed & 0xFFFFFu) | U32(c) << 20; }
};
static_assert(sizeof(MarkovNode) == 12, "a node is 12 bytes");

class MarkovGraph {
 public:
  // n nodes (2 x model_mem); level 1 and above give n > 65536.
  explicit MarkovGraph(int n) : nodes(n), node_count(n) {}

  // The per-bit walk after last_bit was coded at position bit_pos - 1:
  // clone, rebuild when full, update the current node and move on.
  void step(int bit, int bit_pos);

  MarkovNode& node(int i) { return nodes[i]; }
  int current() const { return current_node; }
  int next_free() const { return next_free_node; }
  int clone_threshold() const { return threshold; }
  int size() const { return node_count; }
  // For tests that place the walk on a chosen node or fill the graph.
  void set_current(int i) { current_node = i; }
  void set_next_free(int i) { next_free_node = i; }

 private:
  void clone(int bit);
  void build();

  TrackedArray<MarkovNode> nodes;
  int node_count;
  int next_free_node = 0;  // 0: the graph must be built
  int current_node = 0;
  int threshold = 256;
};
