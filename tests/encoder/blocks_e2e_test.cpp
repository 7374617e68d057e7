// quarvel's own movies, read by two independent players: the reference
// decoder of the block codes (the player semantics the candidates' apply is
// tested against) and FFmpeg's Interplay MVE decoder. Both must show the same
// pictures, frame by frame, so what the encoder keeps as its decoder view is
// what a player shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "blocks_reference_decoder.h"
#include "test_support.h"

namespace {

using test_support::le16;

struct TDecodedMovie {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::array<int, 16> code_counts{};
  std::string error;
};

// Plays the video of an 8-bit MVE file as a player does: two pictures drawn
// alternately, so the picture a frame is drawn into still holds the frame
// two back.
TDecodedMovie play_mve(const test_support::Bytes& file) {
  TDecodedMovie movie;
  std::size_t at = 26;  // file header
  std::array<std::vector<std::uint8_t>, 2> pictures;
  int drawn = 0;
  std::vector<std::uint8_t> map;
  while (at + 4 <= file.size()) {
    const std::size_t chunk_length = le16(&file[at]);
    std::size_t op = at + 4;
    const std::size_t chunk_end = op + chunk_length;
    if (chunk_end > file.size()) {
      movie.error = "chunk past the end of the file";
      return movie;
    }
    while (op + 4 <= chunk_end) {
      const std::size_t length = le16(&file[op]);
      const std::uint8_t type = file[op + 2];
      const std::uint8_t* data = &file[op + 4];
      if (op + 4 + length > chunk_end) {
        movie.error = "opcode past the end of its chunk";
        return movie;
      }
      if (type == 0x05) {  // surface_alloc: blocks across and down
        movie.width = 8 * le16(data);
        movie.height = 8 * le16(data + 2);
        for (auto& p : pictures) p.assign(static_cast<std::size_t>(movie.width * movie.height), 0);
      } else if (type == 0x0F) {
        map.assign(data, data + length);
      } else if (type == 0x11) {
        blocks_reference::TPlayerPictures player;
        player.width = movie.width;
        player.height = movie.height;
        player.drawing = pictures[static_cast<std::size_t>(drawn & 1)];
        player.previous = pictures[static_cast<std::size_t>((drawn + 1) & 1)];
        const int cols = movie.width / 8;
        const int blocks = cols * (movie.height / 8);
        if (static_cast<int>(map.size()) * 2 != blocks) {
          movie.error = "decoding map of the wrong size";
          return movie;
        }
        int pos = 14;  // video_data header
        try {
          for (int n = 0; n < blocks; ++n) {
            const std::uint8_t code = (map[static_cast<std::size_t>(n / 2)] >> (4 * (n & 1))) & 0x0F;
            ++movie.code_counts[code];
            const int offset = (n / cols) * 8 * movie.width + (n % cols) * 8;
            pos += blocks_reference::decode_block(code, data + pos, static_cast<int>(length) - pos, offset, player);
          }
        } catch (const std::exception& e) {
          movie.error = e.what();
          return movie;
        }
        if (pos != static_cast<int>(length)) {
          movie.error = "block data of frame " + std::to_string(drawn + 1) + " has " +
                        std::to_string(static_cast<int>(length) - pos) + " bytes left over";
          return movie;
        }
        pictures[static_cast<std::size_t>(drawn & 1)] = player.drawing;
        movie.frames.push_back(player.drawing);
        ++drawn;
      }
      op += 4 + length;
    }
    at = chunk_end;
  }
  return movie;
}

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

  const TDecodedMovie movie = play_mve(test_support::read_file(output));
  ASSERT_EQ(movie.error, "");
  ASSERT_EQ(movie.width, 320);
  ASSERT_EQ(movie.height, 240);
  std::string codes;
  for (int c = 0; c < 16; ++c)
    if (movie.code_counts[static_cast<std::size_t>(c)]) codes += " " + std::to_string(c) + ":" + std::to_string(movie.code_counts[static_cast<std::size_t>(c)]);
  RecordProperty("codes", codes);
  std::cout << "codes used (code:blocks):" << codes << "\n";

  EXPECT_EQ(test_support::decode_warnings(output), "");
  std::string error;
  const auto frames = test_support::decode_frames(output, "pal8", &error);
  ASSERT_EQ(frames.size(), movie.frames.size()) << error;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    int differences = 0;
    for (std::size_t i = 0; i < movie.frames[f].size(); ++i) differences += frames[f][i] != movie.frames[f][i];
    EXPECT_EQ(differences, 0) << "frame " << f + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, QuarvelMoviesInTwoPlayers,
                         testing::Values(TCase{"default", {}}, TCase{"high_quality_low_rate", {"-hq", "-rate", "40"}}),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });
