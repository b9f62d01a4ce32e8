#include <gtest/gtest.h>

#include "core/history_map.h"
#include "core/tables.h"
#include "models/markov_graph_model.h"
#include "models/models.h"
#include "step/model_step.h"
#include "tests/model_feed.h"

namespace {

// A graph of level 1 (262144 nodes), built by its first step (bit_pos 1).
struct BuiltGraph {
  BuiltGraph() : g((compression_level = 1, 2 * model_mem())) { g.step(0, 1); }
  MarkovGraph g;
};

}  // namespace

TEST(MarkovNode, PacksStateAndTwelveBitCounts) {
  MarkovNode x{{0, 0}, 0};
  x.set_state(255);
  x.set_count0(4055);
  x.set_count1(4055);
  EXPECT_EQ(x.packed, 0xFD7FD7FFu);
  x.set_count0(128);
  EXPECT_EQ(x.state(), 255);
  EXPECT_EQ(x.count0(), 128);
  EXPECT_EQ(x.count1(), 4055);
  x.set_state(2);
  EXPECT_EQ(x.packed, 0xFD708002u);
}

// Each group is a tree of two-way branches whose depth-7 nodes lead to the
// roots of groups i - 127 and i + 1; node 255 of a group points nowhere used.
TEST(MarkovGraph, BuildMakesTwoHundredFiftySixTrees) {
  BuiltGraph b;
  MarkovGraph& g = b.g;
  EXPECT_EQ(g.next_free(), 65536);
  EXPECT_EQ(g.clone_threshold(), 256);
  struct Case {
    int node, next0, next1;
  } cases[] = {{0, 1, 2},
               {126, 253, 254},
               {127, 0, 128 * 256},
               {254, 127 * 256, 255 * 256},
               {255, 128 * 256, 256 * 256},
               {3 * 256 + 5, 3 * 256 + 11, 3 * 256 + 12},
               {65535, 128 * 256, 256 * 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(g.node(c.node).next[0], U32(c.next0)) << c.node;
    EXPECT_EQ(g.node(c.node).next[1], U32(c.next1)) << c.node;
    if (c.node != 0) {
      EXPECT_EQ(g.node(c.node).count0(), 128);
    }
    EXPECT_EQ(g.node(c.node).count1(), 128);
  }
  // The first step updated node 0 with its 0 bit and moved to node 1.
  EXPECT_EQ(g.node(0).count0(), 384);
  EXPECT_EQ(g.current(), 1);
}

// After a whole byte v from a root the walk enters the root of group
// (v >> 1) + 128 (v & 1): an order-1 model of the previous byte.
TEST(MarkovGraph, WalkStaysInPhaseWithBytes) {
  BuiltGraph b;
  MarkovGraph& g = b.g;
  for (int v : {0, 1, 0x5A, 0x80, 0xFE, 0xFF}) {
    g.set_current(7 * 256);
    for (int k = 7; k >= 0; k--) g.step((v >> k) & 1, (8 - k) & 7);
    EXPECT_EQ(g.current(), ((v >> 1) + 128 * (v & 1)) * 256) << v;
  }
}

// k = 512 (threshold 256), target counts 1000 and 600: r = 1310, the clone
// takes 319 and 191, the target keeps 681 and 409.
TEST(MarkovGraph, CloneSplitsTheTargetsCounts) {
  BuiltGraph b;
  MarkovGraph& g = b.g;
  g.set_current(0);
  g.node(0).set_count1(512);
  g.node(2).set_count0(1000);
  g.node(2).set_count1(600);
  g.node(2).set_state(77);
  g.step(1, 2);
  const MarkovNode& x = g.node(65536);
  EXPECT_EQ(x.count0(), 319);
  EXPECT_EQ(x.count1(), 191);
  EXPECT_EQ(x.state(), 77);
  EXPECT_EQ(x.next[0], 5u);
  EXPECT_EQ(x.next[1], 6u);
  EXPECT_EQ(g.node(2).count0(), 681);
  EXPECT_EQ(g.node(2).count1(), 409);
  EXPECT_EQ(g.node(0).next[1], 65536u);
  EXPECT_EQ(g.node(0).count1(), 768);  // then updated by the same step
  EXPECT_EQ(g.current(), 65536);
  EXPECT_EQ(g.next_free(), 65537);
}

TEST(MarkovGraph, CloneNeedsBothThresholds) {
  struct Case {
    int k, c0, c1;
    bool clones;
  } cases[] = {{511, 1000, 600, false}, {512, 679, 600, false}, {512, 680, 600, true}, {2000, 0, 2768, true}};
  for (const Case& c : cases) {
    BuiltGraph b;
    MarkovGraph& g = b.g;
    g.set_current(0);
    g.node(0).set_count0(c.k);
    g.node(1).set_count0(c.c0);
    g.node(1).set_count1(c.c1);
    g.step(0, 2);
    EXPECT_EQ(g.next_free(), c.clones ? 65537 : 65536) << c.k << " " << c.c0;
  }
}

// The clone that takes the last node raises the threshold to 512 and clones
// no more; the graph is rebuilt at the next call with bit_pos 1 (the same
// call when it has bit_pos 1), keeping every node's bit-history state.
TEST(MarkovGraph, FullGraphIsRebuiltAtTheSecondBit) {
  for (int pos : {1, 3}) {
    BuiltGraph b;
    MarkovGraph& g = b.g;
    g.node(300).set_state(99);
    g.set_next_free(g.size() - 1);
    g.set_current(0);
    g.node(0).set_count1(1000);
    g.node(2).set_count1(2000);
    g.step(1, pos);
    // r = 1000 * 4096 / 2128 = 1924, so the clone takes 1924 * 2000 >> 12.
    EXPECT_EQ(g.node(g.size() - 1).count1(), 939);
    if (pos == 1) {
      EXPECT_EQ(g.next_free(), 65536);
      EXPECT_EQ(g.clone_threshold(), 256);
      EXPECT_EQ(g.current(), 2);
      continue;
    }
    EXPECT_EQ(g.next_free(), g.size());
    EXPECT_EQ(g.clone_threshold(), 512);
    g.step(0, 4);
    EXPECT_EQ(g.next_free(), g.size());
    g.step(0, 1);
    EXPECT_EQ(g.next_free(), 65536);
    EXPECT_EQ(g.node(300).state(), 99);
    EXPECT_EQ(g.node(300).count0(), 128);
  }
}

// Counts grow by 256 only below 3800; the state steps by the table alone,
// with no lowering of states above 203 and no random draw.
TEST(MarkovGraph, UpdateSaturatesCountsAndStepsTheStateByTable) {
  BuiltGraph b;
  MarkovGraph& g = b.g;
  g.set_current(1);
  g.node(1).set_count1(3799);
  g.node(1).set_state(244);
  g.step(1, 2);
  EXPECT_EQ(g.node(1).count1(), 4055);
  EXPECT_EQ(g.node(1).state(), 248);
  EXPECT_EQ(g.current(), 4);
  g.set_current(1);
  g.step(1, 2);
  EXPECT_EQ(g.node(1).count1(), 4055);
  EXPECT_EQ(g.node(1).state(), 252);
}

// First call: the walk moves to node 2, whose counts are 128: q = 133 * 4096
// / 266 = 2048. Its state is 0, the entry that the state table's first call
// has just trained with the 1: 2^21 + 5461 * 2^18 / 1024, 3413 in 12 bits.
TEST(MarkovGraphModel, FirstCallAddsTwoEvenInputs) {
  start_coding_state(1);
  NeuralMixer m(kMainMixerShape);
  advance_bit(1);
  markov_graph_model(m);
  ASSERT_EQ(m.inputs_added(), 2);
  EXPECT_EQ(m.input(0), prob_to_logit(3413));
  EXPECT_EQ(m.input(1), prob_to_logit(2048));
}

// With every model in place the general path adds 741 inputs at level 4 and
// above, 825 in "exe" blocks, once the first bytes have set every context.
static int general_path_inputs(int type) {
  start_coding_state(4);
  // model_step is the model here: it runs every model and reports the count.
  ModelFeed steps([](NeuralMixer&) {
    model_step();
    return model_step_inputs_added();
  });
  std::string stream = std::string(1, char(type)) + std::string("\0\0\x10\0", 4);
  for (int i = 0; i < 20; i++) stream += "The record length model and the Markov graph join the general path. ";
  steps.bytes(stream);
  return steps.calls.back().result;
}

TEST(GeneralPath, AddsSevenHundredFortyOneInputsFromLevelFour) { EXPECT_EQ(general_path_inputs(0), 741); }
TEST(GeneralPath, AddsEightHundredTwentyFiveInputsInExeBlocks) { EXPECT_EQ(general_path_inputs(7), 825); }
