#include "step/model_step.h"

#include "core/block_type.h"
#include "core/coding_state.h"
#include "core/history_map.h"
#include "core/mixer.h"
#include "core/ring_buffer.h"
#include "core/slot_hash.h"
#include "core/tables.h"
#include "models/models.h"

namespace {

U32 order_hashes[16];
int block_remaining = 0;
int header_block_type = 0;
int last_inputs_added = 0;
NeuralMixer* built_mixer = nullptr;
HashedHistoryMap* built_order_map = nullptr;
const RunHistoryMap* built_run_maps[3] = {};

// Every return of model_step goes through here, so tests can see how many
// inputs the models added before the mixer pads them.
int finish(NeuralMixer& m) {
  last_inputs_added = m.inputs_added();
  return m.mix();
}

int be32_back(int i) {
  return int(U32(history.back(i + 3)) << 24 | U32(history.back(i + 2)) << 16 | U32(history.back(i + 1)) << 8 |
             U32(history.back(i)));
}

// block_remaining while a header is read: after its type byte, after its
// length and after its info.
constexpr int kAfterType = -1;
constexpr int kAfterLength = kAfterType - kBlockLengthBytes;
constexpr int kAfterInfo = kAfterLength - kBlockInfoBytes;

// Follows the block headers in the coded bytes, so that encoder and decoder
// see the same block types without a side channel. The six tests run one
// after another on the current values (not as an else-if chain).
void follow_framing() {
  // The counters wrap as 32-bit values rather than by signed overflow.
  block_remaining = int(U32(block_remaining) - 1);
  block_byte_count = int(U32(block_byte_count) + 1);
  if (block_remaining == kAfterType) header_block_type = history.back(1);
  if (block_remaining == kAfterLength && !block_has_info(header_block_type)) {
    block_remaining = be32_back(1);
    // A "cd" block's payload is a nested block sequence: read its first
    // type byte next.
    if (header_block_type == kCdBlock) block_remaining = 0;
    block_byte_count = 0;
  }
  if (block_remaining == kAfterInfo) {
    block_remaining = be32_back(5);
    block_info = be32_back(1);
    block_byte_count = 0;
  }
  if (block_byte_count == 0) model_block_type = header_block_type;
  if (block_remaining == 0) model_block_type = kDefaultBlock;
}

}  // namespace

int model_step_inputs_added() { return last_inputs_added; }
const NeuralMixer* model_step_mixer() { return built_mixer; }
const HashedHistoryMap* model_step_order_map() { return built_order_map; }
const RunHistoryMap* model_step_run_map(int order) {
  return order == 7 ? built_run_maps[0] : order == 10 ? built_run_maps[1] : order == 12 ? built_run_maps[2] : nullptr;
}

namespace {

// The model step's tables, built at the first coded bit in this order (the
// order of the members) and kept to the end of the run: one static, so the
// per-bit path tests one guard.
struct StepTables {
  HashedHistoryMap order_map{model_mem() * 32, 9};
  RunHistoryMap run_map_order7{model_mem()};
  RunHistoryMap run_map_order10{model_mem()};
  RunHistoryMap run_map_order12{model_mem()};
  NeuralMixer main_mixer{kMainMixerShape};
  StepTables() {
    built_mixer = &main_mixer;
    built_order_map = &order_map;
    built_run_maps[0] = &run_map_order7;
    built_run_maps[1] = &run_map_order10;
    built_run_maps[2] = &run_map_order12;
  }
};

}  // namespace

int model_step() {
  static StepTables tables;
  HashedHistoryMap& order_map = tables.order_map;
  RunHistoryMap& run_map_order7 = tables.run_map_order7;
  RunHistoryMap& run_map_order10 = tables.run_map_order10;
  RunHistoryMap& run_map_order12 = tables.run_map_order12;
  NeuralMixer& main_mixer = tables.main_mixer;

  const int k = bit_pos;
  if (k == 0) follow_framing();

  main_mixer.train();
  main_mixer.add_input(256);  // bias
  int len = history_match_model(main_mixer);
  int len_log = log_table.lookup(U32(len));

  switch (model_block_type) {
    case kImage1Block:
      bilevel_image_model(main_mixer, block_info);
      break;
    case kImage8Block:
      image8_model(main_mixer, block_info);
      return finish(main_mixer);
    case kImage24Block:
      image24_model(main_mixer, block_info);
      return finish(main_mixer);
    case kAudioBlock:
      audio_model(main_mixer, block_info);
      return finish(main_mixer);
    case kJpegBlock:
      if (jpeg_coefficient_model(main_mixer)) return finish(main_mixer);
      break;
    default:
      break;
  }

  const U32 b1 = U32(history.back(1)), b2 = U32(history.back(2)), b3 = U32(history.back(3));

  if (k == 0) {
    // i runs downward so that each entry extends the previous byte's value.
    const U32 c = (last_four_bytes & 0xFF) + 1;
#pragma GCC unroll 15
    for (int i = 15; i > 0; i--) order_hashes[i] = order_hashes[i - 1] * 257 + c;
    // The order of these calls fixes each context's slot and inputs.
    for (int i = 0; i <= 6; i++) order_map.set_context(order_hashes[i]);
    run_map_order7.set_context(order_hashes[7]);
    order_map.set_context(order_hashes[8]);
    run_map_order10.set_context(order_hashes[10]);
    run_map_order12.set_context(order_hashes[12]);
    order_map.set_context(order_hashes[14]);
  }

  if (k == 7) {
    // The run maps' next contexts differ only by the last bit of this byte:
    // start loading both candidate windows of each.
    const U32 c = U32((partial_byte * 2) & 255) + 1u;
    const U32 h7 = order_hashes[6] * 257 + c, h10 = order_hashes[9] * 257 + c, h12 = order_hashes[11] * 257 + c;
    run_map_order7.prefetch(h7);
    run_map_order7.prefetch(h7 + 1u);
    run_map_order10.prefetch(h10);
    run_map_order10.prefetch(h10 + 1u);
    run_map_order12.prefetch(h12);
    run_map_order12.prefetch(h12 + 1u);
  }

  int order = order_map.mix(main_mixer);
  run_map_order7.mix(main_mixer);
  run_map_order10.mix(main_mixer);
  run_map_order12.mix(main_mixer);

  if (compression_level > 3 && model_block_type != kImage1Block) {
    // gapped_context_model takes the order count before it is lowered.
    gapped_context_model(main_mixer, len_log, order);
    delimiter_distance_model(main_mixer);
    record_length_model(main_mixer);
    word_context_model(main_mixer);
    successor_model(main_mixer);
    markov_graph_model(main_mixer);
    text_structure_model(main_mixer);
    if (model_block_type == kExeBlock) x86_code_model(main_mixer);
  }

  order = order - 2 > 0 ? order - 2 : 0;

  int t;
  if (k != 0) {
    U32 x = U32(partial_byte) << (8 - k);
    if (k == 1) x += b3 >> 1;
    t = int(((U32(k < 5 ? k : 5) * 32 + (b2 >> 5)) * 8 + (b1 >> 5) + (x & 0xC0)));
  } else {
    t = int((b3 >> 7) + ((b2 >> 6) * 2 + (last_four_bytes >> 31)) * 2 + (b1 & 0xF0));
  }
  // The seven weight sets, in this order.
  static constexpr int kRanges[7] = {264, 256, 256, 256, 256, 256, 1536};
  const int sets[7] = {
      int(b1) + 8,
      partial_byte,
      order + 8 * int((last_four_bytes >> 5) & 7) + 64 * (b1 == b2) + 128 * (model_block_type == kExeBlock),
      int(b2),
      int(b3),
      len_log,
      t,
  };
  main_mixer.select_weight_sets(sets, kRanges);
  return finish(main_mixer);
}
