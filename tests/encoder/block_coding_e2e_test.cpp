// quarvel's own movies, read by two independent players: the reference
// decoder of the block codes (the player semantics the candidates' apply is
// tested against) and FFmpeg's Interplay MVE decoder. Both must show the same
// pictures, frame by frame, so what the encoder keeps as its decoder view is
// what a player shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "movie_chunks_test_kit.h"
#include "test_support.h"

namespace {

struct TCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class QuarvelMoviesInTwoPlayers : public testing::TestWithParam<TCase> {};

TEST_P(QuarvelMoviesInTwoPlayers, ShowTheSamePictures) {
  test_support::TempDir dir;
  const std::string input = dir.file("moving.avi");
  // Moving shapes and colours: copies, displaced blocks and every colour code
  // get their chance; a low rate forces the cheap codes too.
  ASSERT_TRUE(test_support::make_movie(
      input, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  const std::string output = dir.file("moving.mve");
  std::vector<std::string> argv = {QUARVEL_BIN, input, output};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  ASSERT_TRUE(test_support::file_exists(QUARVEL_BIN)) << QUARVEL_BIN << " is not built (a full build makes it)";
  const auto run = test_support::run(argv, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  std::vector<movie_chunks_kit::Chunk> chunks;
  std::string parse_error;
  ASSERT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(output), chunks, parse_error)) << parse_error;
  const movie_chunks_kit::ReferencePlay movie = movie_chunks_kit::play_video(chunks);
  ASSERT_EQ(movie.error, "");
  ASSERT_EQ(movie.width, 320);
  ASSERT_EQ(movie.height, 240);
  std::string codes;
  for (int c = 0; c < 16; ++c)
    if (movie.codes_seen[c]) {  // appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of " " + ...
      codes += ' ';
      codes += std::to_string(c);
      codes += ':';
      codes += std::to_string(movie.codes_seen[c]);
    }
  RecordProperty("codes", codes);
  std::cout << "codes used (code:blocks):" << codes << "\n";

  EXPECT_EQ(test_support::decode_warnings(output), "");
  std::string error;
  const auto frames = test_support::decode_frames(output, "pal8", &error);
  ASSERT_EQ(frames.size(), movie.shown.size()) << error;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    int differences = 0;
    for (std::size_t i = 0; i < movie.shown[f].size(); ++i) differences += frames[f][i] != movie.shown[f][i];
    EXPECT_EQ(differences, 0) << "frame " << f + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, QuarvelMoviesInTwoPlayers,
                         testing::Values(TCase{"default", {}}, TCase{"high_quality_low_rate", {"-hq", "-rate", "40"}}),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });
