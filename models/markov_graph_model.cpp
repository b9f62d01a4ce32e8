#include "models/markov_graph_model.h"
#include "core/adaptive.h"
#include "core/history_map.h"
#include "core/tables.h"
#include "models/models.h"

void MarkovGraph::clone(int bit) {
  MarkovNode& cur = nodes[current_node];
  const int t_index = int(cur.next[bit]);
  MarkovNode& t = nodes[t_index];
  const int k = cur.count(bit);
  const int s = t.count0() + t.count1();
  if (k < 2 * threshold || s - k < 3 * threshold) return;
  // The clone takes the share k/s of t's counts (rounded down); t keeps the rest.
  const int r = (k * 4096) / s;
  const int x_index = next_free_node;
  MarkovNode& x = nodes[x_index];
  x.packed = 0;
  const int x0 = (r * t.count0()) >> 12;
  t.set_count0(t.count0() - x0);
  const int x1 = (r * t.count1()) >> 12;
  t.set_count1(t.count1() - x1);
  x.set_count0(x0);
  x.set_count1(x1);
  x.next[0] = t.next[0];
  x.next[1] = t.next[1];
  x.set_state(t.state());
  cur.next[bit] = U32(x_index);
  next_free_node++;
  // Part of the format, though without effect: 512 is set only on a full
  // graph, which clones no more before the rebuild sets 256 again, and
  // 3 x model_mem is never reached.
  if (next_free_node == node_count) threshold = 512;
  if (next_free_node == node_count / 2 * 3) threshold = 768;
}

void MarkovGraph::build() {
  // Group g is a tree rooted at node 256 g; its depth-7 nodes lead to the
  // roots of the groups of the byte just completed (rotated right by one).
  // Bit-history states are kept; node 255 of each group is never entered.
  for (int g = 0; g < 256; g++) {
    for (int i = 0; i < 256; i++) {
      MarkovNode& x = nodes[g * 256 + i];
      if (i <= 126) {
        x.next[0] = U32(g * 256 + 2 * i + 1);
        x.next[1] = U32(g * 256 + 2 * i + 2);
      } else {
        x.next[0] = U32((i - 127) * 256);
        x.next[1] = U32((i + 1) * 256);
      }
      x.set_count0(128);
      x.set_count1(128);
    }
  }
  next_free_node = 65536;
  current_node = 0;
  threshold = 256;
}

void MarkovGraph::step(int bit, int pos) {
  if (next_free_node > 0 && next_free_node < node_count) clone(bit);
  // A full graph is rebuilt at the byte's second bit, keeping the walk in
  // phase with bytes (the roots take the first bit of a byte).
  if (next_free_node == node_count && pos == 1) next_free_node = 0;
  if (next_free_node == 0) build();
  MarkovNode& cur = nodes[current_node];
  if (bit) {
    if (cur.count1() < 3800) cur.set_count1(cur.count1() + 256);
  } else {
    if (cur.count0() < 3800) cur.set_count0(cur.count0() + 256);
  }
  // The state steps by the table alone: no lowering of high states here.
  cur.set_state(kBitHistoryNext[cur.state()][bit]);
  current_node = int(cur.next[bit]);
}

void markov_graph_model(NeuralMixer& m) {
  static MarkovGraph markov_nodes(2 * model_mem());
  static AdaptiveProbTable markov_state_table(256);

  markov_nodes.step(last_bit, bit_pos);
  const MarkovNode& y = markov_nodes.node(markov_nodes.current());
  m.add_input(prob_to_logit(markov_state_table.predict(y.state(), 1023)));
  const int c0 = y.count0(), c1 = y.count1();
  m.add_input(prob_to_logit(((c1 + 5) * 4096) / (c0 + c1 + 10)));
}
