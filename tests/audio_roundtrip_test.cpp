// Real speech in WAV (8 and 16 bits, mono and stereo) and AIFF, MOD and S3M files
// through the built program: each file's samples must become an "audio"
// block, and extraction must give back every byte.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

const std::string kAudio = std::string(ZORVEL_TEST_DATA) + "/audio/";
const std::string kDetect = std::string(ZORVEL_TEST_DATA) + "/detect/";

struct AudioFile {
  std::string path;
  std::string kind;  // as the block table names the format
};

const std::vector<AudioFile> kWav = {{kAudio + "speech_16_mono.wav", "16b mono"},
                                     {kAudio + "speech_16_stereo.wav", "16b stereo"},
                                     {kAudio + "speech_8_mono.wav", "8b mono"},
                                     {kAudio + "speech_8_stereo.wav", "8b stereo"}};
const std::vector<AudioFile> kOther = {{kDetect + "mono16.aiff", "16b mono"},
                                       {kAudio + "speech_16_stereo.aiff", "16b stereo"},
                                       {kDetect + "module.mod", "8b mono"},
                                       {kDetect + "module.s3m", "8b mono"}};

void round_trip(int level, const std::vector<AudioFile>& files) {
  TempDir tmp;
  std::vector<std::string> args = {"-" + std::to_string(level), "a"};
  for (const AudioFile& f : files) {
    const std::string name = fs::path(f.path).filename().string();
    fs::copy_file(f.path, tmp / name);
    args.push_back(name);
  }
  RunResult r = run_zorvel(tmp.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const AudioFile& f : files) {
    const std::string name = fs::path(f.path).filename().string();
    const size_t at = r.out.find("Filename: " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string section = r.out.substr(at, r.out.find("Filename: ", at + 10) - at);
    EXPECT_TRUE(contains(section, "| audio ") && contains(section, "(" + f.kind + ")"))
        << name << " has no " << f.kind << " audio block:\n" << section;
  }
  fs::create_directory(tmp / "out");
  r = run_zorvel(tmp.path(), {"-d", "a.zorvel", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const AudioFile& f : files) {
    const std::string name = fs::path(f.path).filename().string();
    EXPECT_TRUE(read_file(tmp / ("out/" + name)) == read_file(f.path)) << name << " differs after extraction";
  }
}

}  // namespace

// Each level in its own process (the models are sized by the first level).
TEST(AudioRoundTrip, WavAiffModAndS3mAtLevel1) {
  std::vector<AudioFile> all = kWav;
  all.insert(all.end(), kOther.begin(), kOther.end());
  round_trip(1, all);
}
TEST(AudioRoundTrip, WavAiffModAndS3mAtLevel5) {
  std::vector<AudioFile> all = kWav;
  all.insert(all.end(), kOther.begin(), kOther.end());
  round_trip(5, all);
}
// At level 8 the predictor solves at every sample: the smaller files.
TEST(AudioRoundTrip, WavAtLevel8) { round_trip(8, {kWav[2], kWav[3], kOther[0], kOther[2], kOther[3]}); }
TEST(AudioRoundTrip, SixteenBitWavAtLevel8) { round_trip(8, {kWav[1]}); }
