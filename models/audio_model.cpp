// The per-bit model of "audio" blocks: follows the frame structure, runs the
// least-squares predictor at each sample start and turns its predictions,
// recent samples and the last bytes into 10 hashed and 7 direct contexts.
#include "models/audio_model.h"
#include "core/adaptive.h"
#include "core/failure.h"
#include "core/history_map.h"
#include "core/ring_buffer.h"
#include "core/tables.h"
#include "models/audio_predictor.h"
#include "models/models.h"
#include "platform/x87_control.h"

namespace {

// Runs over the frame's bits and carries over from one audio block to the next.
int audio_bit_counter = 0;

// Signed 32-bit arithmetic with wrap-around, computed unsigned; sar is the
// arithmetic shift of the 32-bit pattern.
inline int sar(U32 x, int k) { return int32_t(x) >> k; }

struct AudioDirectMaps {
  DirectProbMap map[7] = {DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x20000),
                          DirectProbMap(0x20000), DirectProbMap(0x20000), DirectProbMap(0x20000),
                          DirectProbMap(0x20000)};
};

}  // namespace

AudioContexts audio_contexts(int f, int bs, int ch) {
  const U32 p0 = U32(lpc_predictions[0][ch]), p1 = U32(lpc_predictions[1][ch]), p2 = U32(lpc_predictions[2][ch]);
  const U32 s1 = U32(recent_samples[0]), s2 = U32(recent_samples[1]), s3 = U32(recent_samples[2]);
  const U32 s4 = U32(recent_samples[3]), s5 = U32(recent_samples[4]);
  const U32 side = U32(audio_side_sample), ex = U32(audio_extrapolation);
  int c1i = history.back(1), c2i = history.back(2);
  const U32 c3 = U32(history.back(3));
  if (audio_format == 4 || audio_format == 5) {
    c1i ^= 0x80;
    c2i ^= 0x80;
  }
  if (audio_bits == 8) {
    c1i -= 128;
    c2i -= 128;
  }
  const U32 c1 = U32(c1i), c2 = U32(c2i);

  // hf marks the high byte (little-endian second byte, big-endian first);
  // every 8-bit sample counts as one.
  const int hf = audio_bits == 8 ? 1 : int((audio_format <= 5) != (bs == 0));
  const bool high_set = audio_format <= 5 ? bs == 1 : bs == 0;
  const U32 salt = U32(16 * f);
  AudioContexts c;
  U32* h = c.hashed;
  if (high_set) {
    h[0] = hash5(salt + 1, U32(sar(p0 - c1 + s1 - p1, 8)));
    h[1] = hash5(salt + 2, U32(sar(p0 - c1, 8)));
    h[2] = hash5(salt + 3, U32(sar(p0 - c1 + 2 * (s1 - p1) - s2 + p2, 8)));
    h[3] = hash5(salt + 4, U32(sar(p0 - c1, 8)), U32(sar(s1 - p1 + s2 - p2, 9)));
    h[4] = hash5(salt + 5, U32(sar(s1, 12)));
    h[5] = hash5(salt + 6, c1);
    h[6] = hash5(salt + 7, U32(sar(c1, 7)), c2, U32(sar(c3, 7)));
    h[7] = hash5(salt + 8, U32(sar(s1, 8)));
    h[8] = hash5(salt + 9, U32(sar(2 * s1 - s2, 8)));
    h[9] = hash5(salt + 10, U32(sar(p0, 8)));
  } else {
    h[0] = hash5(salt + 1, p0 & 0xFF);
    h[1] = hash5(salt + 2, p0 & 0xFF, U32(sar(s1 - p1 + s2 - p2, 1)) & 0xFF);
    h[2] = hash5(salt + 3, c1, p0 & 0xFF);
    h[3] = hash5(salt + 4, c1, U32(sar(c2, 3)), c3);
    h[4] = hash5(salt + 5, (s1 + p0 - p1) & 0xFF);
    h[5] = hash5(salt + 6, c1);
    h[6] = hash5(salt + 7, c1, c2);
    h[7] = hash5(salt + 8, s1 & 0xFF);
    h[8] = hash5(salt + 9, (2 * s1 - s2) & 0xFF);
    h[9] = hash5(salt + 10, ex & 0xFF);
  }

  // For the low byte of a 16-bit sample hf is 0, so all seven are 0 there.
  const U32 k = U32(hf);
  int* d = c.direct;
  d[0] = hf * f;
  d[1] = int(U32(sar(s1 - c1 + p0, 9)) * k & 0xFF);
  d[2] = int(U32(sar(2 * s1 - s2 - c1 + p0, 8)) * k & 0xFF);
  d[3] = int(U32(sar(3 * s1 - 3 * s2 + s3 - c1, 7)) * k & 0xFF);
  d[4] = int(U32(sar(s1 + side - c1 + 2 * p0, 10)) * k & 0xFF);
  d[5] = int(U32(sar(4 * s1 - 6 * s2 + 4 * s3 - s4 - c1, 7)) * k & 0xFF);
  d[6] = int(U32(sar(5 * s1 - 10 * s2 + 10 * s3 - 5 * s4 + s5 - c1 + p0, 9)) * k & 0xFF);
  return c;
}

int audio_frame_bit_counter() { return audio_bit_counter; }

void audio_model(NeuralMixer& m, int format) {
  // Built on the first call, in this order.
  static AudioDirectMaps audio_direct_maps;
  static HashedHistoryMap audio_map(4 * model_mem(), 10);
  DirectProbMap* direct = audio_direct_maps.map;

  if (bit_pos == 0) {
    if (block_byte_count == 0) {
      // Another rounding would give another archive: a build or machine
      // without the x87 double-extended arithmetic codes no audio at all.
      if (!extended_arithmetic_ready()) throw_message("audio blocks need x87 extended precision");
      audio_block_start(format);
    }
    // The block's first frame sets no context.
    if (block_byte_count >= audio_frame_bytes) {
      const int f = block_byte_count % audio_frame_bytes;
      const int bytes_per_sample = audio_bits / 8;
      const int bs = f % bytes_per_sample;
      const int ch = f / bytes_per_sample;
      if (bs == 0) audio_sample_start(ch);
      const AudioContexts c = audio_contexts(f, bs, ch);
      for (U32 h : c.hashed) audio_map.set_context(h);
      for (int i = 0; i < 7; i++) direct[i].set_context(c.direct[i]);
    }
  }

  for (int i = 0; i < 7; i++) direct[i].mix(m, 7);
  audio_map.mix(m);
  if (compression_level > 3) record_length_model(m);

  if (++audio_bit_counter >= audio_frame_bytes * 8) audio_bit_counter = 0;
  const int bit_in_sample = audio_bit_counter % audio_bits;
  m.select_weight_set(3, 8);
  m.select_weight_set(bit_in_sample < 8 ? 1 : 0, 2);
  m.select_weight_set(bit_in_sample, audio_bits);
  m.select_weight_set(audio_bit_counter, audio_frame_bytes * 8);
  m.select_weight_set(partial_byte, 256);
}
