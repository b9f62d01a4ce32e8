// Entry of the JPEG model: the order of work within one call. The model reads
// the JPEG syntax out of the bytes already coded, so compressor and
// decompressor follow the same parse without any side channel.
#include "models/jpeg_model.h"

#include "models/models.h"

JpegState& jpeg_model_state() {
  static JpegState s;
  return s;
}

int jpeg_coefficient_model(NeuralMixer& m) {
  JpegState& s = jpeg_model_state();
  const bool byte_start = bit_pos == 0;
  // The flag is taken once per byte, so every exit of the byte's eight calls
  // gives the same answer (model_step relies on it).
  if (byte_start) s.in_scan_flag = s.state > 1;
  if (!byte_start && s.state == 0) return s.in_scan_flag;
  if (byte_start && s.skip_count >= 0) s.skip_count--;
  if (s.skip_count > 0) return s.in_scan_flag;
  if (byte_start && !jpeg_parse_byte(s)) return s.in_scan_flag;
  // The first bit of the first entropy-coded byte has just been coded.
  if (byte_pos == s.scan_start && bit_pos == 1 && !jpeg_build_tables(s)) return s.in_scan_flag;
  // The byte after a 0xFF (a stuffed 0x00 or a marker code) is not scan data.
  const int before = byte_start ? history.back(2) : history.back(1);
  if (s.mcu_size != 0 && before != 0xFF && !jpeg_decode_bit(s)) return s.in_scan_flag;
  return jpeg_model_contexts(s, m);
}
