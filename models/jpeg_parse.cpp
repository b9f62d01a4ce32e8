// The marker parse of the JPEG model (SOI with APPn, APPn/COM skipping, DQT,
// DHT, SOF0, SOS, RSTn, end of scan), the Huffman table build and the MCU
// layout. Positions and lengths come from file bytes, so they are computed in
// U32 and wrap, whatever the bytes say.
#include "models/jpeg_model.h"

namespace {

int h(int p) { return history.at(p); }
int back(int i) { return history.back(i); }
int add(int a, int b) { return int(U32(a) + U32(b)); }
int be16(int hi, int lo) { return hi * 256 + lo; }

void restart_decoder(JpegState& s) {
  s.mcu_pos = 0;
  s.reset_code();
  for (int i = 0; i < 4; i++) s.dc_pred[i] = 0;
}

// Reading one payload byte of a DQT segment; false on a table the model
// cannot use (a zero value or a 16-bit table).
bool dqt_payload_byte(JpegState& s) {
  const int k = s.dqt_index % 65;
  const int c = back(1);
  if (k == 0) {
    s.dqt_table_id = c;
  } else if (c == 0 || s.dqt_table_id > 3) {
    s.state = 0;
    return false;
  } else {
    s.quant_tables[s.dqt_table_id * 64 + k - 1] = U8(c - 1);
  }
  s.dqt_index++;
  return true;
}

}  // namespace

bool jpeg_parse_byte(JpegState& s) {
  // SOI directly followed by an APPn marker.
  if (s.state == 0 && back(4) == 0xFF && back(3) == 0xD8 && back(2) == 0xFF && (back(1) >> 4) == 0xE) {
    s.state = 1;
    s.mcu_size = s.scan_start = s.dht_count = s.sof_pos = s.sos_pos = 0;
    s.skip_count = 2;  // the APPn length field
    restart_decoder(s);
    s.coef_count = 0;
    for (int i = 0; i < 128; i++) s.huff_tables[i] = HuffmanCodeRange{0, 0, 0};
  }
  // End of the scan: any marker but RSTn, or a fill byte.
  if (s.state != 0 && s.scan_start != 0 && back(2) == 0xFF && back(1) != 0 && (back(1) & 0xF8) != 0xD0) s.state = 0;
  if (s.state == 0) return false;
  // APPn and COM right after the SOI's APPn are passed over whole.
  if (s.scan_start == 0 && s.skip_count == 0 && back(4) == 0xFF && ((back(3) >> 4) == 0xE || back(3) == 0xFE))
    s.skip_count = be16(back(2), back(1)) + 2;
  if (back(5) == 0xFF && back(4) == 0xDA) {
    const int len = be16(back(3), back(2)), n = back(1);
    if (len == 2 * (n + 3) && n >= 1 && n <= 4) {
      s.sos_pos = add(byte_pos, -5);
      s.scan_start = add(s.sos_pos, len + 2);
      s.state = 2;
    }
  }
  if (back(4) == 0xFF && back(3) == 0xC4 && s.dht_count < 8) s.dht_pos[s.dht_count++] = add(byte_pos, -4);
  if (back(4) == 0xFF && back(3) == 0xC0) s.sof_pos = add(byte_pos, -4);
  if (back(4) == 0xFF && back(3) == 0xDB) {
    s.dqt_end = add(be16(back(2), back(1)), add(byte_pos, -1));
    s.dqt_index = 0;
  } else if (s.dqt_index >= 0) {
    if (byte_pos < s.dqt_end) {
      if (!dqt_payload_byte(s)) return false;
    } else {
      s.dqt_index = -1;
    }
  }
  if (back(2) == 0xFF && (back(1) & 0xF8) == 0xD0) restart_decoder(s);
  return true;
}

namespace {

bool reject(JpegState& s) {
  s.state = 0;
  return false;
}

// Rebuilds the Huffman tables of one recorded DHT segment; false when the
// segment does not parse exactly.
bool read_dht_segment(JpegState& s, int marker_pos) {
  int p = add(marker_pos, 4);
  const int e = add(be16(h(add(p, -2)), h(add(p, -1))), add(p, -2));
  int k = 0;
  while (p < e && e < byte_pos && e < add(p, 2100) && ++k <= 9) {
    const int c = h(p) >> 4, id = h(p) & 15;
    if (c > 1 || id > 3) break;
    const int t = 4 * c + id;
    // All 256 value bytes as the ring holds them, also those past the
    // segment (only as many as the counts add up to are ever used).
    for (int i = 0; i < 256; i++) s.huff_values[256 * t + i] = U8(h(add(p, 17 + i)));
    U32 code = 0;
    int v = 256 * t;
    int q = add(p, 17);
    for (int len = 1; len <= 16; len++) {
      const int n = h(add(p, len));
      s.huff_tables[16 * t + len - 1] = HuffmanCodeRange{code, code + U32(n), v};
      q = add(q, n);
      v += n;
      code = (code + U32(n)) * 2;
    }
    p = q;
    if (v < 0 || v > 2047) return false;
  }
  return p == e;
}

// Blocks of the MCU from the SOS and SOF0 component lists; false on a
// layout the decoder cannot follow. Entries written before a rejection stay.
bool build_layout(JpegState& s, int& hmax) {
  const int ns = h(add(s.sos_pos, 4)), nf = h(add(s.sof_pos, 9));
  if (ns > 4 || nf > 4) return false;
  s.mcu_size = 0;  // counts blocks here
  hmax = 0;
  for (int sc = 0; sc < ns; sc++) {
    for (int f = 0; f < nf; f++) {
      if (h(add(s.sos_pos, 5 + 2 * sc)) != h(add(s.sof_pos, 10 + 3 * f))) continue;
      const int hv = h(add(s.sof_pos, 11 + 3 * f));
      if ((hv >> 4) > hmax) hmax = hv >> 4;
      const int nb = (hv >> 4) * (hv & 15);
      if (nb == 0 || s.mcu_size + nb > 10) return false;
      for (int i = 0; i < nb; i++) {
        const int b = s.mcu_size;
        const int tables = h(add(s.sos_pos, 6 + 2 * sc));
        s.block_tables[0][b] = tables >> 4;
        s.block_tables[1][b] = tables & 15;
        if (s.block_tables[0][b] > 3 || s.block_tables[1][b] > 3) return false;
        s.block_component[b] = sc;
        const int tq = h(add(s.sof_pos, 12 + 3 * f));
        if (tq > 3) return false;
        s.block_quant[b] = tq;
        s.mcu_size++;
      }
    }
  }
  return hmax != 0 && hmax <= 10;
}

}  // namespace

bool jpeg_build_tables(JpegState& s) {
  if (s.dht_count < 1) return reject(s);
  for (int j = 0; j < s.dht_count; j++)
    if (!read_dht_segment(s, s.dht_pos[j])) return reject(s);
  s.reset_code();
  // No SOF0 (a progressive file): the scan is modelled without decoding.
  if (s.sof_pos == 0 && s.sos_pos != 0) return false;
  int hmax = 0;
  if (!build_layout(s, hmax)) return reject(s);
  // Distance in coefficients to the previous block of the same component in
  // coding order, cyclically into the previous MCU.
  const int n = s.mcu_size;
  for (int b = 0; b < n; b++) {
    int d = 0;
    for (int k = 1; k < n; k++)
      if (s.block_component[(b + k) % n] == s.block_component[b]) d = k;
    s.block_back_distance[b] = (n - d) * 64;
  }
  for (int k = 0; k < 64; k++) s.zigzag_inverse[kZigzagCol[k] + 8 * kZigzagRow[k]] = k;
  const int width = be16(h(add(s.sof_pos, 7)), h(add(s.sof_pos, 8)));
  s.mcus_per_row = (width - 1) / (8 * hmax) + 1;
  s.mcu_size = 64 * n;
  s.mcu_column = s.mcu_row = 0;
  return true;
}
