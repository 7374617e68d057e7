// approximate_block against a literal model of the method: census in raster
// order, merging of the first closest pair in list order, the merged mean
// mapped to the palette and colours it lands on absorbed, errors summed pixel
// by pixel. Random blocks on palettes full of equal distances (greys, and
// repeated colours) make the tie rules matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

#include "frame_encoder_test_kit.h"
#include "blocks/frame_encoder.h"
#include "colours/palette_mapper.h"

namespace {

// Recomputes a block's colour approximation with plain vectors and compares it, field by field,
// with what the encoder returns. The model groups pixels by palette index, then merges groups
// until one colour is left, taking snapshots as it passes four or three colours and then two. The
// test draws random blocks over four palettes and runs model and encoder on the same pixels and
// options. Both map means through the encoder's own nearest_index, so a wrong mapping would not
// show here; only the grouping, merging, ordering and error sums are compared.
struct ModelResult {
  int colour_count = 0, solid_colour = 0, solid_error = 0, raw_error = 0;
  bool has_two = false, has_four = false;
  int two_colours[2] = {}, four_colours[4] = {};
  int two_error = 0, four_error = 0;
  std::vector<int> two_map, four_map, two_pixels, four_pixels;
};

// The pixels that currently share one palette index, with the sums of their palette colours. Empty
// positions mean the index is not in the list; model keeps the two in step, and the absorbing loop
// relies on it.
struct Group {
  int r = 0, g = 0, b = 0;
  std::vector<int> positions;
};

// source: n pixels of 3 bytes; view: n indices (n = L*L, contiguous).
ModelResult model(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& view, unsigned options,
                  const TPaletteRgb& rgb, const TFrameEncoder& encoder) {
  const int n = static_cast<int>(view.size());
  // Squared differences between source bytes and the palette colours of the given indices. Source
  // pixels take 3 bytes and palette entries 4, hence the two strides. The largest sum, 64 * 3 *
  // 255 * 255 = 12484800, fits an int.
  auto error_of = [&](const std::vector<int>& indices) {
    int sum = 0;
    for (int p = 0; p < n; ++p)
      for (int k = 0; k < 3; ++k) {
        const int d = source[static_cast<std::size_t>(3 * p + k)] - rgb[static_cast<std::size_t>(4 * indices[static_cast<std::size_t>(p)] + k)];
        sum += d * d;
      }
    return sum;
  };
  auto distance = [&](int i, int j) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = rgb[static_cast<std::size_t>(4 * i + k)] - rgb[static_cast<std::size_t>(4 * j + k)];
      sum += d * d;
    }
    return sum;
  };
  ModelResult r;
  // -1 marks outputs no stage has written, so they cannot pass for a valid index or map value.
  r.two_map.assign(static_cast<std::size_t>(n), -1);
  r.four_map = r.two_pixels = r.four_pixels = r.two_map;
  // The colour each pixel has at the current stage; every merge repaints its pixels here, and the
  // snapshots are copies of it.
  std::vector<int> working(view.begin(), view.end());
  if (options & approx_raw_error) r.raw_error = error_of(working);
  std::vector<Group> groups(256);
  std::vector<int> list;
  for (int p = 0; p < n; ++p) {
    const int c = view[static_cast<std::size_t>(p)];
    // Tested before the position is added, so an index joins the list once, at its first pixel.
    // That order later decides between equal distances.
    if (groups[static_cast<std::size_t>(c)].positions.empty()) list.push_back(c);
    // Adds the palette colour, not the source pixel, so a group's mean is weighted by how many
    // pixels show each index.
    groups[static_cast<std::size_t>(c)].r += rgb[static_cast<std::size_t>(4 * c)];
    groups[static_cast<std::size_t>(c)].g += rgb[static_cast<std::size_t>(4 * c + 1)];
    groups[static_cast<std::size_t>(c)].b += rgb[static_cast<std::size_t>(4 * c + 2)];
    groups[static_cast<std::size_t>(c)].positions.push_back(p);
  }
  r.colour_count = static_cast<int>(list.size());
  // Fills the gap with the last element instead of shifting: removing 9 from 5, 9, 2, 7 leaves 5,
  // 7, 2. The changed order is part of the tie rule, so an order-preserving erase would give other
  // merges. The colour must be in the list.
  auto remove = [&](int c) {
    auto it = std::find(list.begin(), list.end(), c);
    *it = list.back();
    list.pop_back();
  };
  // Integer division truncates: 24 pixels of grey 20 and 40 of grey 10 sum to 880, and 880 / 64
  // gives 13. The group must not be empty.
  auto mean_index = [&](const Group& m) {
    const int count = static_cast<int>(m.positions.size());
    return encoder.nearest_index(m.r / count, m.g / count, m.b / count);
  };
  int final_colour = 0;
  // Each pass takes at least two colours off the list and puts back at most one, so the loop ends.
  for (;;) {
    if (list.size() == 1) {
      final_colour = list[0];
      break;
    }
    if (list.size() == 2) {
      r.has_two = true;
      r.two_pixels = working;
      r.two_error = error_of(working);
      // The pair is reported by ascending palette index, whatever its list order; map value 0
      // belongs to the smaller index.
      const int p0 = std::min(list[0], list[1]), p1 = std::max(list[0], list[1]);
      r.two_colours[0] = p0;
      r.two_colours[1] = p1;
      for (int p : groups[static_cast<std::size_t>(p0)].positions) r.two_map[static_cast<std::size_t>(p)] = 0;
      for (int p : groups[static_cast<std::size_t>(p1)].positions) r.two_map[static_cast<std::size_t>(p)] = 1;
      Group m = groups[static_cast<std::size_t>(p0)];
      m.r += groups[static_cast<std::size_t>(p1)].r;
      m.g += groups[static_cast<std::size_t>(p1)].g;
      m.b += groups[static_cast<std::size_t>(p1)].b;
      m.positions.insert(m.positions.end(), groups[static_cast<std::size_t>(p1)].positions.begin(), groups[static_cast<std::size_t>(p1)].positions.end());
      // Reached when the block began with two colours, or when a merge absorbed enough to jump
      // past four and three. The four-colour result then repeats the pair, with the larger index
      // in the last three places and only 0 and 1 in the map.
      if ((options & approx_fill_in) && !r.has_four) {
        r.four_pixels = r.two_pixels;
        r.four_map = r.two_map;
        r.four_colours[0] = p0;
        r.four_colours[1] = r.four_colours[2] = r.four_colours[3] = p1;
        r.four_error = r.two_error;
      }
      final_colour = mean_index(m);
      break;
    }
    // Only the first arrival counts: a block that passes four colours keeps that snapshot when it
    // reaches three.
    if ((list.size() == 3 || list.size() == 4) && !r.has_four) {
      r.has_four = true;
      r.four_pixels = working;
      r.four_error = error_of(working);
      std::vector<int> colours(list.begin(), list.end());
      std::sort(colours.begin(), colours.end());
      // With this option 10, 40, 90, 200 becomes 10, 40, 200, 90. The exchange comes before the
      // map is written, so the map values follow the new places.
      if ((options & approx_cell_order) && colours.size() == 4) std::swap(colours[2], colours[3]);
      for (std::size_t i = 0; i < colours.size(); ++i)
        for (int p : groups[static_cast<std::size_t>(colours[i])].positions) r.four_map[static_cast<std::size_t>(p)] = static_cast<int>(i);
      // Pads after the map is written, so no pixel refers to the fourth entry.
      if (colours.size() == 3) colours.resize(4, (options & approx_cell_order) ? 0 : colours[2]);
      for (int i = 0; i < 4; ++i) r.four_colours[i] = colours[static_cast<std::size_t>(i)];
    }
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first pair is always
    // taken.
    int best = 16777216;
    std::size_t bi = 0, bj = 1;
    // The strict comparison keeps the earliest pair among equal distances.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
      for (std::size_t j = i + 1; j < list.size(); ++j)
        if (distance(list[i], list[j]) < best) {
          best = distance(list[i], list[j]);
          bi = i;
          bj = j;
        }
    // The colours are read out first, because remove moves elements and would leave bi and bj
    // pointing at others.
    const int a = list[bi], b = list[bj];
    Group m = groups[static_cast<std::size_t>(a)];
    m.r += groups[static_cast<std::size_t>(b)].r;
    m.g += groups[static_cast<std::size_t>(b)].g;
    m.b += groups[static_cast<std::size_t>(b)].b;
    m.positions.insert(m.positions.end(), groups[static_cast<std::size_t>(b)].positions.begin(), groups[static_cast<std::size_t>(b)].positions.end());
    remove(a);
    remove(b);
    // Both groups are emptied before the mean is looked up. The mean may map back to a or b, and a
    // group still filled would be counted twice and then searched for in a list that no longer
    // holds it.
    groups[static_cast<std::size_t>(a)] = Group{};
    groups[static_cast<std::size_t>(b)] = Group{};
    int c = mean_index(m);
    // If the mean lands on a colour still in use, that group joins too, which shifts the mean, so
    // it is mapped again until it reaches an unused index.
    while (!groups[static_cast<std::size_t>(c)].positions.empty()) {
      Group& g = groups[static_cast<std::size_t>(c)];
      m.r += g.r;
      m.g += g.g;
      m.b += g.b;
      m.positions.insert(m.positions.end(), g.positions.begin(), g.positions.end());
      remove(c);
      g = Group{};
      c = mean_index(m);
    }
    // The merge swallowed every remaining colour. With three colours whose closest pair maps onto
    // the third, this ends the loop without a two-colour stage.
    if (list.empty()) {
      final_colour = c;
      break;
    }
    for (int p : m.positions) working[static_cast<std::size_t>(p)] = c;
    groups[static_cast<std::size_t>(c)] = m;
    // The merged colour goes to the end, so it comes last in the next search's order.
    list.push_back(c);
  }
  r.solid_colour = final_colour;
  if (options & approx_solid_error) r.solid_error = error_of(std::vector<int>(static_cast<std::size_t>(n), final_colour));
  // The missing stages take the solid colour and its error. That error is a real sum only if
  // approx_solid_error is set too, as it is in the one option set here with fill-in.
  if ((options & approx_fill_in) && !r.has_two) {
    r.two_colours[0] = r.two_colours[1] = final_colour;
    r.two_pixels.assign(static_cast<std::size_t>(n), final_colour);
    r.two_map.assign(static_cast<std::size_t>(n), 0);
    r.two_error = r.solid_error;
    if (!r.has_four) {
      for (int& c : r.four_colours) c = final_colour;
      r.four_pixels.assign(static_cast<std::size_t>(n), final_colour);
      r.four_map.assign(static_cast<std::size_t>(n), 0);
      r.four_error = r.solid_error;
    }
  }
  return r;
}

// Widens 3-byte colours to the 4-byte entries palette_set takes. The buffer has room for 256
// colours, so a longer list would write past it.
std::unique_ptr<TPalette> palette_of(const std::vector<std::array<std::uint8_t, 3>>& colours) {
  auto palette = palette_create(256);
  std::vector<std::uint8_t> entries(1024, 0);
  for (std::size_t i = 0; i < colours.size(); ++i)
    for (int k = 0; k < 3; ++k) entries[4 * i + static_cast<std::size_t>(k)] = colours[i][static_cast<std::size_t>(k)];
  palette_set(*palette, entries.data(), static_cast<std::int32_t>(colours.size()));
  return palette;
}

}  // namespace

TEST(ApproximateModel, SameAnswersAsTheLiteralMethod) {
  std::mt19937 random(3);
  std::vector<std::unique_ptr<TPalette>> palettes;
  palettes.push_back(encoder_kit::grey_palette());
  palettes.push_back(encoder_kit::cube_palette());
  {
    // 256 entries drawn from 24 colours: many equal colours, distance 0 ties.
    std::vector<std::array<std::uint8_t, 3>> base(24), colours(256);
    for (auto& c : base) c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    for (auto& c : colours) c = base[random() % 24];
    palettes.push_back(palette_of(colours));
  }
  {
    std::vector<std::array<std::uint8_t, 3>> colours(256);
    // Keeping the high four bits leaves 16 levels per channel, so distances are multiples of 256
    // and often equal.
    for (auto& c : colours) c = {static_cast<std::uint8_t>(random() & 0xF0), static_cast<std::uint8_t>(random() & 0xF0), static_cast<std::uint8_t>(random() & 0xF0)};
    palettes.push_back(palette_of(colours));
  }
  const unsigned option_sets[] = {approx_raw_error | approx_solid_error, approx_raw_error | approx_cell_order,
                                  approx_solid_error | approx_fill_in, 0};
  int compared = 0;
  for (auto& palette : palettes) {
    TFrameViews views;
    std::ostringstream console;
    TFrameEncoder encoder(views, console);
    views.setup(16, 8);
    encoder.setup_palette_tables(std::make_shared<const TPaletteMapper>(*palette), 16);
    views.rotate_views(false);
    std::vector<std::uint8_t> frame(16 * 8 * 3);
    for (int round = 0; round < 300; ++round) {
      // The edge repeats every 3 rounds and the options every 4, so each of the 12 combinations
      // comes up 25 times per palette.
      const int edge = round % 3 == 0 ? 4 : 8;
      // An upper bound only: the pool may hold an index twice, and some entries may never be
      // drawn.
      const int distinct = 1 + static_cast<int>(random() % (edge == 8 ? 40 : 16));
      std::vector<std::uint8_t> pool(static_cast<std::size_t>(distinct));
      for (auto& c : pool) c = static_cast<std::uint8_t>(random());
      for (auto& b : frame) b = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> view_block, source_block;
      for (int y = 0; y < edge; ++y)
        for (int x = 0; x < edge; ++x) {
          const std::uint8_t c = pool[random() % pool.size()];
          views.current_view[static_cast<std::size_t>(y * 16 + x)] = c;
          // The model gets the block packed tightly, while the encoder reads the same pixels from
          // a view with rows of 16.
          view_block.push_back(c);
          for (int k = 0; k < 3; ++k) source_block.push_back(frame[static_cast<std::size_t>((y * 16 + x) * 3 + k)]);
        }
      const unsigned options = option_sets[round % 4];
      const ModelResult want = model(source_block, view_block, options, views.palette_rgb, encoder);
      std::uint8_t two_map[64] = {}, four_map[64] = {}, two_pixels[64] = {}, four_pixels[64] = {};
      TBlockApprox got;
      got.two_map = two_map;
      got.four_map = four_map;
      got.two_pixels = two_pixels;
      got.four_pixels = four_pixels;
      encoder.set_block_size(edge);
      encoder.approximate_block(frame.data(), views.current_view.get(), options, got);
      SCOPED_TRACE(::testing::Message() << "round " << round << " edge " << edge << " colours " << distinct);
      ASSERT_EQ(got.colour_count, want.colour_count);
      ASSERT_EQ(got.solid_colour, want.solid_colour);
      // Compared whatever the options: an error that was not asked for is 0 in the model and must
      // be 0 in the encoder's result.
      ASSERT_EQ(got.solid_error, want.solid_error);
      ASSERT_EQ(got.raw_error, want.raw_error);
      ASSERT_EQ(got.has_two, want.has_two);
      ASSERT_EQ(got.has_four, want.has_four);
      const int n = edge * edge;
      // Without this stage or fill-in the model still holds its -1 marks, so there is nothing to
      // compare.
      if (want.has_two || (options & approx_fill_in)) {
        ASSERT_EQ(got.two_colours[0], want.two_colours[0]);
        ASSERT_EQ(got.two_colours[1], want.two_colours[1]);
        ASSERT_EQ(got.two_error, want.two_error);
        for (int p = 0; p < n; ++p) {
          ASSERT_EQ(two_map[p], want.two_map[static_cast<std::size_t>(p)]) << p;
          ASSERT_EQ(two_pixels[p], want.two_pixels[static_cast<std::size_t>(p)]) << p;
        }
      }
      if (want.has_four || (options & approx_fill_in)) {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(got.four_colours[static_cast<std::size_t>(i)], want.four_colours[i]) << i;
        ASSERT_EQ(got.four_error, want.four_error);
        for (int p = 0; p < n; ++p) {
          ASSERT_EQ(four_map[p], want.four_map[static_cast<std::size_t>(p)]) << p;
          ASSERT_EQ(four_pixels[p], want.four_pixels[static_cast<std::size_t>(p)]) << p;
        }
      }
      ++compared;
    }
  }
  // 4 palettes times 300 rounds.
  EXPECT_EQ(compared, 1200);
}
