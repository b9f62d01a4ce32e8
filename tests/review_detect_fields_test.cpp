// Header fields that select lengths: the MOD channel signatures and the SGI
// dimension and channel count.
#include <cstring>

#include "review_detect_support.h"

namespace {

using namespace review_detect;

struct Found {
  int result;
  long position;
  int type, header, data, info;
  bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.result << " at " << f.position << ", type " << f.type << ", header " << f.header
            << ", data " << f.data << ", info " << f.info << "}";
}

// One detection call over the first n bytes of file.
Found detect_once(const Bytes& file, int n) {
  reset_pending();
  FILE* f = stream_of(file);
  int info = -1;
  const int r = detect_block_type(f, n, 0, info);
  Found found{r, ftell(f), pending_block_type, pending_header_length, pending_data_length, r == 2 ? info : -1};
  fclose(f);
  reset_pending();
  return found;
}

// module.mod: 2 patterns, 3000 bytes of samples. Each pattern holds 64 rows
// of 4 bytes per channel.
TEST(ReviewDetectFields, ModChannelsFollowTheSignature) {
  struct Case {
    const char* signature;
    int channels;  // 0: not a module
  };
  const Case cases[] = {{"M.K.", 4}, {"FLT4", 4}, {"6CHN", 6}, {"8CHN", 8}, {"FLT8", 8}, {"4CHN", 0}, {"M!K!", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    Bytes mod = read_fixture("module.mod");
    std::memcpy(&mod[1080], c.signature, 4);
    const Found got = detect_once(mod, 1084);
    if (c.channels)
      EXPECT_EQ(got, (Found{2, 0, 6, 1084 + 2 * 256 * c.channels, 3000, 4}));
    else
      EXPECT_EQ(got, (Found{0, 1084, 0, 0, 0, -1}));
  }
}

// image.sgi: 101 x 40 pixels in 3 planes. Dimension 1 to 3 and 1, 3 or 4
// channels are taken; the data is x * y * z bytes, the info x.
TEST(ReviewDetectFields, SgiDimensionAndChannels) {
  struct Case {
    int dimension, z;
    bool taken;
  };
  const Case cases[] = {{3, 3, true}, {3, 4, true}, {2, 1, true}, {1, 1, true},
                        {3, 2, false}, {3, 5, false}, {0, 3, false}, {4, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dimension " << c.dimension << ", z " << c.z);
    Bytes sgi = read_fixture("image.sgi");
    sgi[5] = uint8_t(c.dimension);
    sgi[11] = uint8_t(c.z);
    const Found got = detect_once(sgi, 512);
    if (c.taken)
      EXPECT_EQ(got, (Found{2, 0, 4, 512, 101 * 40 * c.z, 101}));
    else
      EXPECT_EQ(got, (Found{0, 512, 0, 0, 0, -1}));
  }
}

}  // namespace
