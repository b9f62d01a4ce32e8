/*
 * Name tables whose entry order must match the BlockType values and AudioFormat & 3.
 */
#include "core/block_type.h"

const char* const block_type_names[kBlockTypeCount] = {"default",   "jpeg",  "hdr", "1b-image", "8b-image",
                                                       "24b-image", "audio", "exe", "cd"};
const char* const audio_type_names[4] = {"8b mono", "8b stereo", "16b mono", "16b stereo"};
