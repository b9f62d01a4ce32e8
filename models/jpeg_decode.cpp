// The scan decoder of the JPEG model: consumes the coded bits one at a time,
// so that at every bit it knows the code being read, its block and zigzag
// position, and predictions for the coefficient from the block above, the
// previous block of the same component and the current block. Sums built
// from file data wrap as 32-bit values (computed in U32).
#include "core/tables.h"
#include "models/jpeg_model.h"

const U8 kZigzagRow[64] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6,
                           5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2,
                           3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};
const U8 kZigzagCol[64] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0,
                           1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7,
                           6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};

int jpeg_log_magnitude(int x) {
  const U32 a = x < 0 ? 0u - U32(x) : U32(x);
  const int v = log_table.lookup(a * 10 + 1) / 10;
  return x < 0 ? -v : v;
}

namespace {

int add(int a, int b) { return int(U32(a) + U32(b)); }
int sub(int a, int b) { return int(U32(a) - U32(b)); }
int mul(int a, int b) { return int(U32(a) * U32(b)); }
int abs32(int x) { return x < 0 ? int(0u - U32(x)) : x; }

// Weight of a neighbour's frequency f across the shared edge, and its sign.
int edge_weight(int f) { return f == 0 ? 181 : 16 * (f + 16); }
int edge_sign(int f) { return (f & 1) ? -1 : 1; }

bool fail(JpegState& s) {
  s.state = 0;
  return false;
}

void store(JpegState& s, int value, int info) {
  s.coef_values.at(int(s.coef_count)) = value;
  s.coef_info.at(int(s.coef_count)) = U8(info);
  s.coef_count++;
}

// The EXTEND procedure: the low `size` bits of the code as a signed value.
int extend(U32 code, int size) {
  int v = int(code & ((1u << size) - 1));
  if (size > 0 && v < (1 << (size - 1))) v += 1 - (1 << size);
  return v;
}

void predict_next(JpegState& s) {
  const int b = s.mcu_pos >> 6, z = s.mcu_pos & 63;
  const U32 base = s.coef_count - U32(z);
  const U32 up = base - U32(s.mcu_size) * U32(s.mcus_per_row);
  const U32 prev = base - U32(s.block_back_distance[b]);
  const U8* q = &s.quant_tables[64 * s.block_quant[b]];
  auto Q = [q](int k) { return int(q[k]) + 1; };
  auto V = [&s](U32 n) { return s.coef_values.at(int(n)); };
  int* above = s.above_sums.ptr();
  int* left = s.left_sums.ptr();

  if (z == 0) {
    for (int i = 0; i < 8; i++) above[i] = left[i] = 0;
    for (int k = 0; k < 64; k++) {
      const int r = kZigzagRow[k], c = kZigzagCol[k];
      above[c] = add(above[c], mul(mul(V(up + U32(k)), edge_sign(r) * edge_weight(r)), Q(k)));
      left[r] = add(left[r], mul(mul(V(prev + U32(k)), edge_sign(c) * edge_weight(c)), Q(k)));
    }
  } else {
    const int k = z - 1, r = kZigzagRow[k], c = kZigzagCol[k];
    const int x = V(s.coef_count - 1);
    above[c] = sub(above[c], mul(mul(x, edge_weight(r)), Q(k)));
    left[r] = sub(left[r], mul(mul(x, edge_weight(c)), Q(k)));
  }

  int* pred = s.predictions.ptr();
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 8; j++) {
      const int y = z + j < 63 ? z + j : 63;
      const int r = kZigzagRow[y], c = kZigzagCol[y];
      const int num = add(mul(i, above[c]), mul(2 - i, left[r])) / 2;
      const int den = Q(y) * 181 * (r + 16) * (c + 16) / 256;
      int p = num / den;
      if (y == 0) p = sub(p, V(prev));
      const int v = jpeg_log_magnitude(p);
      if (j == 0) {
        pred[i] = v;
        pred[i + 4] = v / 4;
      } else if (abs32(v) > abs32(pred[i]) + 1) {
        const int mark = 64 * (2 * j + (v > 0 ? 1 : 0));
        pred[i] += mark;
        if (abs32(v / 4) > abs32(pred[i + 4]) + 1) pred[i + 4] += mark;
        break;
      }
    }
  }

  const int rz = kZigzagRow[z], cz = kZigzagCol[z];
  int a = mul(2, add(above[cz], left[rz]));
  for (int k = 0; k < 8; k++) {
    if (cz < k) a = sub(a, above[k]);
    if (rz < k) a = sub(a, left[k]);
  }
  a /= 181 * Q(z);
  if (z == 0) a = sub(a, V(prev));
  pred[3] = jpeg_log_magnitude(a);

  // One and two steps left (even i) and up (odd i) inside the block.
  for (int i = 0; i < 4; i++) {
    const int f = (i & 1) ? rz : cz;
    const int d = i >= 2 ? 2 : 1;
    if (f < d) {
      s.neighbour_coefs[i] = 255;
    } else {
      const int y = s.zigzag_inverse[cz + 8 * rz - d * ((i & 1) ? 8 : 1)];
      s.neighbour_coefs[i] = jpeg_log_magnitude(mul(Q(y), V(base + U32(y))) / Q(z));
    }
  }

  if (s.mcu_column == 0) {
    pred[1] = pred[2];
    pred[0] = 1;
  }
  if (s.mcu_row == 0) {
    pred[1] = pred[0];
    pred[2] = 1;
  }
}

// A completed AC code: end of block, or a run of zeros and a coefficient.
bool finish_ac(JpegState& s) {
  if (s.symbol == 0) {
    s.mcu_pos = (s.mcu_pos + 63) & ~63;
    while (s.coef_count & 63) store(s, 0, 0);
    return true;
  }
  const int size = s.symbol & 15, run = s.symbol >> 4;
  if (size > 10) return false;
  if ((s.mcu_pos + run) >> 6 != s.mcu_pos >> 6) return false;
  s.mcu_pos += run + 1;
  const int v = extend(s.code_value, size);
  for (int k = run; k >= 1; k--) store(s, 0, ((k << 4) | size) & 0xFF);
  // Bits 1 and 0: the first two extra bits (bit 1 is the sign).
  store(s, v, (size << 4) | 0x0C | int(((s.code_value << 2) >> size) & 3));
  s.size_sums[0] = add(s.size_sums[0], size);
  return true;
}

// A completed DC code: the running DC of the component and the size sums.
bool finish_dc(JpegState& s) {
  if (s.symbol > 11) return false;
  s.mcu_pos++;
  const int v = extend(s.code_value, s.symbol);
  const int c = s.block_component[s.mcu_pos >> 6];
  if (c < 0 || c > 3) return false;
  s.dc_pred[c] = add(s.dc_pred[c], v);
  s.last_dc = s.dc_pred[c];
  if (s.coef_count & 63) return false;
  store(s, s.last_dc, add(s.last_dc, 1023) >> 3);
  int* sums = s.size_sums;
  const int b = s.mcu_pos >> 6;
  if (b == 0) {
    sums[1] = 0;
    sums[2] = sums[3];
  } else {
    if (s.block_component[b - 1] == s.block_component[0]) {
      sums[3] = sums[0];
      sums[1] = add(sums[1], sums[3]);
    }
    sums[2] = sums[1];
  }
  sums[0] = s.symbol;
  return true;
}

}  // namespace

bool jpeg_decode_bit(JpegState& s) {
  s.code_value = s.code_value * 2 + U32(last_bit);
  s.code_length++;
  if (s.code_length > 32) return fail(s);
  if (s.symbol < 0) {
    if (s.code_length > 16) return fail(s);
    const int ac = (s.mcu_pos & 63) != 0;
    const int b = s.mcu_pos >> 6;
    if (b < 0 || b > 9) return fail(s);
    const int id = s.block_tables[ac][b];
    if (id < 0 || id > 3) return fail(s);
    const HuffmanCodeRange& e = s.huff_tables[16 * (4 * ac + id) + s.code_length - 1];
    if (s.code_value < e.end) {
      if (e.first > e.end || s.code_value < e.first) return fail(s);
      const U32 index = U32(e.value_index) + (s.code_value - e.first);
      if (index > 2047) return fail(s);
      s.symbol = s.huff_values[int(index)];
      s.code_prefix_length = s.code_length;
    }
  }
  if (s.symbol < 0 || (s.symbol & 15) + s.code_prefix_length != s.code_length) return true;

  s.symbol_history = s.symbol;
  if (!((s.mcu_pos & 63) != 0 ? finish_ac(s) : finish_dc(s))) return fail(s);
  if (s.mcu_pos < 0 || s.mcu_pos > s.mcu_size || s.mcu_pos > 640) return fail(s);
  if (s.mcu_pos == s.mcu_size) {
    s.mcu_pos = 0;
    if (++s.mcu_column == s.mcus_per_row) {
      s.mcu_column = 0;
      s.mcu_row++;
    }
  }
  s.reset_code();
  predict_next(s);
  return true;
}
