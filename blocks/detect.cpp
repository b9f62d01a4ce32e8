// The detection scan: one byte at a time, with the tests in a fixed order
// (CD runs, JPEG, the file headers, x86 code), because that order decides
// where blocks are cut and so is part of the archive format.
#include "blocks/detect.h"

#include <cstdint>

#include "blocks/cd_codec.h"
#include "blocks/header_detect.h"
#include "core/block_type.h"
#include "core/tracked_array.h"

int pending_block_type = 0;
int pending_header_length = 0;
int pending_data_length = 0;

namespace {

class Scan {
 public:
  Scan(FILE* in, int64_t start, int n, int type)
      : in_(in), start_(start), n_(n), type_(type), target_last_seen_(256), offset_last_seen_(256) {}
  int run(int& info);

 private:
  static constexpr int kNothing = -2;
  int cd_run(const ScanWindow& w, int& info);
  int jpeg(const ScanWindow& w);
  int x86(const ScanWindow& w);
  int seek_and_return(int64_t index, int result) {
    fseeko(in_, start_ + index, SEEK_SET);
    return result;
  }

  FILE* in_;
  int64_t start_;
  int n_;
  int type_;

  // CD run: anchor is the scan index of the eighth sync byte of the run's
  // current first sector (0 = no run).
  int cd_anchor_ = 0;
  int cd_expected_ = -1;
  int cd_kind_ = 0;
  U32 cd_last_subheader_ = 0;
  unsigned char sector_[kCdSectorSize] = {};

  int jpeg_start_ = 0, jpeg_next_ = 0, jpeg_sof_ = 0, jpeg_sos_ = 0;

  TrackedArray<int> target_last_seen_;
  TrackedArray<int> offset_last_seen_;
  int x86_first_ = 0, x86_last_ = 0, x86_count_ = 0;

  HeaderDetectors headers_;
};

int Scan::run(int& info) {
  ScanWindow w{in_, start_, n_, 0, 0, 0};
  for (int i = 0; i < n_; i++) {
    const int c = getc(in_);
    if (c == EOF) return -1;
    w.i = i;
    w.c8 = w.c8 << 8 | w.c4 >> 24;
    w.c4 = w.c4 << 8 | U32(c);
    int r = cd_run(w, info);
    if (r != kNothing) return r;
    if (type_ == kCdBlock) continue;  // nothing else runs inside a "cd" block
    if ((r = jpeg(w)) != kNothing) return r;
    HeaderMatch found;
    if (headers_.step(w, found)) {
      pending_block_type = found.type;
      pending_header_length = found.header_length;
      pending_data_length = found.data_length;
      info = found.info;
      return seek_and_return(found.offset0, kHdrBlock);
    }
    if ((r = x86(w)) != kNothing) return r;
  }
  return type_;
}

int Scan::cd_run(const ScanWindow& w, int& info) {
  const int i = w.i;
  if (cd_anchor_ == 0 && i >= 7 && w.c8 == 0x00FFFFFFu && w.c4 == 0xFFFFFFFFu) {
    cd_anchor_ = i;
    cd_expected_ = -1;
    cd_kind_ = 0;
  }
  if (cd_anchor_ == 0 || i <= cd_anchor_) return kNothing;
  const int r = (i - cd_anchor_) % kCdSectorSize;
  bool closed = false;
  if (r == 8) {
    // Sector bytes 8..11 end the sync; byte 15 is the mode.
    const int mode = w.at(0);
    closed = w.c8 != 0xFFFFFF00u || (mode != 1 && mode != 2);
  } else if (r == 16 && int64_t(i) + 2336 < n_) {
    // The whole sector and 8 more bytes lie inside the scan: verify it.
    const int64_t saved = ftello(in_);
    int bytes[kCdSectorSize];
    side_read(in_, start_ + i - 23, bytes, kCdSectorSize);
    for (int k = 0; k < kCdSectorSize; k++) sector_[k] = static_cast<unsigned char>(bytes[k]);
    fseeko(in_, saved, SEEK_SET);
    const int k = cd_sector_rebuild(sector_, cd_expected_, 1);
    if (k != cd_kind_) cd_kind_ = i - cd_anchor_ <= 2351 ? k : 0;
    // The end marker 10 is compared as the plain 24-bit address value.
    if (cd_kind_ == 0 || cd_expected_ == 10 || (cd_kind_ != 1 && w.c8 != w.c4)) {
      closed = true;
    } else if (type_ != kCdBlock) {
      info = cd_kind_;
      return seek_and_return(int64_t(cd_anchor_) - 7, kCdBlock);
    } else {
      cd_expected_ = sector_[12] << 16 | sector_[13] << 8 | sector_[14];
      if (cd_kind_ != 1) {
        // A changed sub-header keeps this sector and ends the run after it.
        if (i - cd_anchor_ > 2352 && w.c4 != cd_last_subheader_) cd_expected_ = 10;
        cd_last_subheader_ = w.c4;
      }
    }
  }
  if (closed) {
    cd_anchor_ = 0;
    if (type_ == kCdBlock) return seek_and_return(int64_t(i) - r - 7, kDefaultBlock);
  }
  return kNothing;
}

int Scan::jpeg(const ScanWindow& w) {
  const int i = w.i;
  if (!jpeg_start_ && (w.c4 >> 4) == 0xFFD8FFEu) {  // start of image, then APPn
    jpeg_start_ = i;
    jpeg_next_ = i + 2;
    jpeg_sof_ = jpeg_sos_ = 0;
  }
  if (jpeg_start_) {
    // Walk the marker segments by their lengths up to the first one that is
    // not C1..FE.
    if (i == jpeg_next_ && w.at(3) == 0xFF && w.at(2) > 0xC0 && w.at(2) <= 0xFE)
      jpeg_next_ = i + 2 + int(w.c4 & 0xFFFF);
    if (jpeg_next_ < i && w.at(4) == 0xFF && (w.c4 & 0xFF0000FFu) == 0xC0000008u) jpeg_sof_ = i;
    if (jpeg_sof_ && jpeg_sof_ > jpeg_start_ && i - jpeg_sof_ <= 4095 && (w.c4 & 0xFFFF) == 0xFFDA) {
      jpeg_sos_ = i;
      if (type_ != kJpegBlock) return seek_and_return(int64_t(jpeg_start_) - 3, kJpegBlock);
    }
    if (i - jpeg_start_ > 262144 && !jpeg_sos_) jpeg_start_ = 0;
  }
  if (type_ == kJpegBlock && jpeg_sos_ && i > jpeg_sos_ && w.at(1) == 0xFF) {
    const int c = w.at(0);
    if (c != 0 && (c < 0xD0 || c > 0xD7)) return kDefaultBlock;  // a marker other than a restart ends the scan data
  }
  return kNothing;
}

int Scan::x86(const ScanWindow& w) {
  const int i = w.i;
  const int op = w.at(4);
  const bool call_or_jump = op == 0xE8 || op == 0xE9 || (w.at(5) == 0x0F && (op & 0xF0) == 0x80);
  const int top = w.at(0);
  if (call_or_jump && (top == 0 || top == 0xFF)) {
    const int r = w.at(3);
    const int a = (r + i) & 0xFF;
    const int seen = target_last_seen_[a];
    if (seen > offset_last_seen_[r] && i - seen <= 2047 && seen >= 6) {
      x86_last_ = i;
      x86_count_++;
      if (x86_first_ == 0 || x86_first_ > seen) x86_first_ = seen;
    } else {
      x86_count_ = 0;
    }
    if (type_ == kDefaultBlock && x86_count_ > 3 && x86_first_ > 5)
      return seek_and_return(int64_t(x86_first_) - 5, kExeBlock);
    target_last_seen_[a] = i;
    offset_last_seen_[r] = i;
  }
  if (i - x86_last_ > 16384) {
    if (type_ == kExeBlock) return seek_and_return(x86_last_, kDefaultBlock);
    x86_first_ = x86_count_ = 0;
  }
  return kNothing;
}

}  // namespace

int detect_block_type(FILE* in, int n, int type, int& info) {
  const int64_t start = ftello(in);
  // Seeks past a detected header are computed in 64 bits: the lengths may
  // reach beyond the segment, which the caller limits.
  if (pending_header_length != 0) {
    fseeko(in, start + pending_header_length, SEEK_SET);
    pending_header_length = 0;
    return pending_block_type;
  }
  if (pending_data_length != 0) {
    fseeko(in, start + pending_data_length, SEEK_SET);
    pending_data_length = 0;
    return kDefaultBlock;
  }
  Scan scan(in, start, n, type);
  return scan.run(info);
}
