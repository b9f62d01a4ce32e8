// Block types and the block header as they stand in the coded stream. The
// block coder writes the headers and the model step reads them back from the
// coded bytes, so both take the layout from here.
//
// Header: the type byte, the payload length as 4 big-endian bytes, then, for
// the image and audio types only, 4 big-endian info bytes (bytes per row, or
// the AudioFormat of an "audio" block).
#pragma once

enum BlockType {
  kDefaultBlock = 0,
  kJpegBlock = 1,
  kHdrBlock = 2,
  kImage1Block = 3,
  kImage8Block = 4,
  kImage24Block = 5,
  kAudioBlock = 6,
  kExeBlock = 7,
  kCdBlock = 8,
};
constexpr int kBlockTypeCount = 9;
// "default", "jpeg", "hdr", "1b-image", "8b-image", "24b-image", "audio", "exe", "cd"
extern const char* const block_type_names[kBlockTypeCount];
// "8b mono", "8b stereo", "16b mono", "16b stereo", indexed by AudioFormat & 3
extern const char* const audio_type_names[4];

constexpr int kBlockLengthBytes = 4;
constexpr int kBlockInfoBytes = 4;
// Types 3 to 6 carry the info field; any other type byte, including values
// outside the enumeration, has none.
constexpr bool block_has_info(int type) { return type >= kImage1Block && type <= kAudioBlock; }
// Types whose payload is stored transformed and restored by an inverse.
constexpr bool block_is_transformed(int type) { return type == kImage24Block || type == kExeBlock || type == kCdBlock; }
