// Mutated movies through the whole decoding stage: every input either decodes
// or ends in mve::TMveError, never a crash (under the sanitizers, never a read
// outside a buffer).  The same target runs under libFuzzer (fuzz_mve.cpp).
#include <gtest/gtest.h>

#include <random>

#include "movie_decoder.h"
#include "player_test_util.h"
#include "random_movie16.h"

namespace {

using playertest::Bytes;

struct TCounting : mve::TMovieEvents {
  const mve::TMovieDecoder* decoder = nullptr;
  long frames = 0;
  unsigned sum = 0;
  void on_show_frame() override { ++frames; }
  void on_sound(const std::uint8_t* pcm, std::size_t bytes) override {
    for (std::size_t i = 0; i < bytes; ++i) sum += pcm[i];
  }
};

Bytes mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes b = seed;
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (pick(5)) {
      case 0:  // flip a byte
        b[pick(b.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
        break;
      case 1:  // cut the file
        b.resize(pick(b.size()));
        break;
      case 2:  // a large or small 16-bit value (lengths, sizes, counts)
        if (b.size() > 2) {
          const std::size_t at = pick(b.size() - 1);
          const std::uint16_t values[] = {0, 1, 0xFF, 0x100, 0x7FFF, 0xFFFF};
          b[at] = static_cast<std::uint8_t>(values[pick(6)]);
          b[at + 1] = static_cast<std::uint8_t>(values[pick(6)] >> 8);
        }
        break;
      case 3:  // remove a run of bytes
        if (b.size() > 8) {
          const std::size_t at = pick(b.size() - 8);
          b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 1 + pick(8)));
        }
        break;
      case 4:  // insert random bytes
        b.insert(b.begin() + static_cast<long>(pick(b.size())), 1 + pick(8), static_cast<std::uint8_t>(pick(256)));
        break;
    }
  }
  return b;
}

TEST(MutatedMovies, DecodeOrFailCleanly) {
  std::vector<Bytes> seeds;
  const playertest::TSound sounds[] = {playertest::TSound::none, playertest::TSound::u8_mono,
                                       playertest::TSound::s16_stereo_dpcm, playertest::TSound::s16_mono_raw};
  for (int i = 0; i < 4; ++i) {
    playertest::TMovieRecipe s;
    s.cols = 4 + 2 * i;
    s.rows = 2 + i % 2;
    s.frames = 4;
    s.seed = 100 + i;
    s.codes = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    s.sound = sounds[i];
    s.rate = 8000;
    seeds.push_back(playertest::random_movie(s).bytes());
  }
  // 16-bit movies: the colour and displacement streams, their offset and the
  // true-colour flag of surface_alloc are mutated too.
  std::vector<int> used(16, 0);
  for (unsigned seed : {7u, 8u}) seeds.push_back(playertest::random_movie16(seed, 5, used).bytes());
  std::mt19937 rng(12345);
  long decoded = 0, refused = 0;
  for (int i = 0; i < 10000; ++i) {
    const Bytes movie = mutate(seeds[i % seeds.size()], rng);
    TCounting events;
    try {
      mve::decode_movie(movie.data(), movie.size(), events);
      ++decoded;
    } catch (const mve::TMveError& e) {
      ASSERT_STRNE(e.what(), "");
      ++refused;
    }
  }
  // Both outcomes occur: the mutations reach the decoding and its checks.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(refused, 100);
}

// The whole player on mutated movies, reader and sound streaming included:
// it plays them or stops with its error message, and nothing else happens
// (sanitizer reports get exit codes of their own here).
TEST(MutatedMovies, TovelPlaysOrStopsWithItsMessage) {
  test_support::TempDir dir;
  playertest::TMovieRecipe s;
  s.cols = 6;
  s.rows = 2;
  s.frames = 4;
  s.codes = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  s.rate = 8000;
  std::vector<Bytes> seeds;
  for (auto sound : {playertest::TSound::u8_mono, playertest::TSound::s16_stereo_dpcm, playertest::TSound::s16_mono_raw}) {
    s.sound = sound;
    ++s.seed;
    seeds.push_back(playertest::random_movie(s).bytes());
  }
  std::vector<int> used(16, 0);
  seeds.push_back(playertest::random_movie16(9, 4, used).bytes());
  std::mt19937 rng(777);
  int played = 0, stopped = 0;
  for (int i = 0; i < 45; ++i) {
    const std::string path = dir.file(std::string("m").append(std::to_string(i)).append(".mve"));
    test_support::write_file(path, mutate(seeds[i % seeds.size()], rng));
    const auto r = test_support::run({"env", "ASAN_OPTIONS=exitcode=86:verify_asan_link_order=0",
                                      "UBSAN_OPTIONS=exitcode=87:halt_on_error=1", TOVEL_BIN, "--fast", "--headless",
                                      "--quiet", "--present=" + std::string(i % 2 ? "lock" : "blt"), path});
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 1) << "input " << i << ": " << r.exit_status << "\n" << r.err;
    if (r.exit_status == 0) {
      ++played;
    } else {
      ++stopped;
      EXPECT_EQ(r.err.rfind("tovel: error: ", 0), 0u) << r.err;
    }
  }
  EXPECT_GT(played, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
