#include "colours/palette_refinement.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "colours/colour_reduction.h"
#include "colours/exact_mapping.h"

namespace {

// Iterations stop once one lowers the error by less than this share of it.
constexpr double small_gain = 1e-3;
constexpr std::int32_t max_iterations = 40;

// Coordinates are doubled so that the middle of a level, 4 v + 1.5, is whole.
struct TLevelCount {
  std::int32_t x[3];  // 8 v + 3 per component
  std::uint32_t count;
};

std::int32_t fine_cell_of_level(const TLevelCount& level) {
  return (level.x[0] - 3) / 8 << 12 | (level.x[1] - 3) / 8 << 6 | (level.x[2] - 3) / 8;
}

std::vector<TLevelCount> occupied_levels(const std::uint32_t* fine) {
  std::vector<TLevelCount> levels;
  // A frame occupies a few per cent of the levels: four counters at a time
  // pass the empty stretches.
  for (std::int32_t group = 0; group < fine_histogram_cells; group += 4) {
    if ((fine[group] | fine[group + 1] | fine[group + 2] | fine[group + 3]) == 0) continue;
    for (std::int32_t cell = group; cell < group + 4; ++cell) {
      if (fine[cell] == 0) continue;
      levels.push_back(TLevelCount{{8 * (cell >> 12) + 3, 8 * ((cell >> 6) & 63) + 3, 8 * (cell & 63) + 3}, fine[cell]});
    }
  }
  return levels;
}

// One colour of a nearest-colour search at squared distance d: it becomes
// the best when nearer (on equal distances the lower id), and runner_up keeps
// the least distance of every colour but the best.
inline void take_if_nearer(std::int32_t d, std::int32_t id, std::int32_t& best, std::int32_t& best_distance,
                           std::int32_t& runner_up) {
  if (d < best_distance || (d == best_distance && id < best)) {
    runner_up = std::min(runner_up, best_distance);
    best_distance = d;
    best = id;
  } else {
    runner_up = std::min(runner_up, d);
  }
}

// Nearest of a set of colours (doubled coordinates), each with an id, by a
// scan outward from the position of red + green + blue in a copy sorted by
// that sum: exact, ties to the lower id (a colour at distance d differs by
// at most d * sqrt(3) in the sum, and footage spreads its colours along the
// sum most).
class TNearestColour {
 public:
  // ids: one a colour, ascending; empty: the positions 0, 1, ...
  void set(const std::vector<std::array<std::int32_t, 3>>& colours, const std::vector<std::int32_t>& ids = {}) {
    sorted_.resize(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
      sorted_[i] = TEntry{colours[i], colours[i][0] + colours[i][1] + colours[i][2],
                          ids.empty() ? static_cast<std::int32_t>(i) : ids[i]};
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const TEntry& a, const TEntry& b) { return a.sum < b.sum; });
    // first_[s]: the first entry whose sum is s or more.
    first_.resize(sum_range + 1);
    std::size_t k = 0;
    for (std::int32_t v = 0; v <= sum_range; ++v) {
      while (k < sorted_.size() && sorted_[k].sum < v) ++k;
      first_[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(k);
    }
  }

  // The colour nearest to x, as (id, squared distance) in best and
  // best_distance, which on entry hold a colour to beat (id -1: none) whose
  // distance bounds the scan from the start. If second is given, it receives
  // a lower bound of the squared distance of every colour of the set but the
  // one returned.
  void nearest(const std::int32_t* x, std::int32_t& best, std::int32_t& best_distance,
               std::int32_t* second = nullptr) const {
    std::int32_t runner_up = std::numeric_limits<std::int32_t>::max();
    auto consider = [&](const TEntry& e) {
      if (e.id == best) return;
      take_if_nearer(square_distance(e.colour, x), e.id, best, best_distance, runner_up);
    };
    const std::int32_t sum = x[0] + x[1] + x[2];
    const std::size_t mid = start(sum);
    // The colours beyond where a scan stops are farther by their sum alone.
    std::int64_t beyond = std::numeric_limits<std::int32_t>::max();
    for (std::size_t k = mid; k < sorted_.size(); ++k) {
      const std::int64_t ds = sorted_[k].sum - sum;
      if (ds * ds > 3 * std::int64_t{best_distance}) {
        beyond = (ds * ds + 2) / 3;
        break;
      }
      consider(sorted_[k]);
    }
    for (std::size_t k = mid; k-- > 0;) {
      const std::int64_t ds = sum - sorted_[k].sum;
      if (ds * ds > 3 * std::int64_t{best_distance}) {
        beyond = std::min(beyond, (ds * ds + 2) / 3);
        break;
      }
      consider(sorted_[k]);
    }
    if (second) *second = static_cast<std::int32_t>(std::min<std::int64_t>(runner_up, beyond));
  }

  // The ids of the colours within squared distance limit of x, into ids;
  // returns their count.
  std::int32_t within(const std::int32_t* x, std::int32_t limit, std::int32_t* ids) const {
    const std::int32_t sum = x[0] + x[1] + x[2];
    const std::int64_t reach = 3 * std::int64_t{limit};
    const std::size_t mid = start(sum);
    std::int32_t n = 0;
    // Each id is written, and kept only if near enough: no branch to mispredict.
    for (std::size_t k = mid; k < sorted_.size(); ++k) {
      const std::int64_t ds = sorted_[k].sum - sum;
      if (ds * ds > reach) break;
      ids[n] = sorted_[k].id;
      n += square_distance(sorted_[k].colour, x) <= limit;
    }
    for (std::size_t k = mid; k-- > 0;) {
      const std::int64_t ds = sum - sorted_[k].sum;
      if (ds * ds > reach) break;
      ids[n] = sorted_[k].id;
      n += square_distance(sorted_[k].colour, x) <= limit;
    }
    return n;
  }

 private:
  // Sums of doubled coordinates, 0 .. 3 * 510 (level middles reach 3 * 507).
  static constexpr std::int32_t sum_range = 3 * 510;
  struct TEntry {
    std::array<std::int32_t, 3> colour;
    std::int32_t sum;
    std::int32_t id;
  };
  std::size_t start(std::int32_t sum) const {
    return static_cast<std::size_t>(first_[static_cast<std::size_t>(std::clamp(sum, 0, sum_range))]);
  }
  static std::int32_t square_distance(const std::array<std::int32_t, 3>& c, const std::int32_t* x) {
    const std::int32_t d0 = c[0] - x[0], d1 = c[1] - x[1], d2 = c[2] - x[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
  }
  std::vector<TEntry> sorted_;
  std::vector<std::int32_t> first_;
};

// The nearest colour of a level's middle (doubled coordinates, as a bin's)
// from an exact table's list for the level's cell, if that cell was made:
// the list holds every colour that can be nearest anywhere in the cell, in
// ascending index order, and every other colour is farther from each point of
// the cell than the list's least farthest distance across it (a table
// without repeated colours). best, best_distance as TNearestColour::nearest
// gives them; others: a lower bound of every other colour's distance. The
// list is appended to kept, and anchor is a colour of it whose farthest
// distance across the cell is the least.
bool nearest_from_table(const TExactNearest& table, const std::int32_t* x, std::int32_t& best,
                        std::int32_t& best_distance, std::int32_t& others, std::vector<std::uint8_t>& kept,
                        std::int32_t& anchor) {
  const std::int32_t level[3] = {(x[0] - 3) / 8, (x[1] - 3) / 8, (x[2] - 3) / 8};
  const TExactNearest::TCandidate* list = nullptr;
  std::uint32_t count = 0;
  if (!table.made_cell(static_cast<std::uint32_t>(level[0] << 12 | level[1] << 6 | level[2]), list, count) ||
      count == 0)
    return false;
  std::int32_t farthest = std::numeric_limits<std::int32_t>::max();
  std::int32_t runner_up = std::numeric_limits<std::int32_t>::max();
  best = -1;
  best_distance = std::numeric_limits<std::int32_t>::max();
  for (std::uint32_t k = 0; k < count; ++k) {
    const TExactNearest::TCandidate& c = list[k];
    const std::int32_t v[3] = {c.red, c.green, c.blue};
    std::int32_t across = 0, d = 0;
    for (int a = 0; a < 3; ++a) {
      const std::int32_t far = std::max(v[a] - 4 * level[a], 4 * level[a] + 3 - v[a]);
      across += far * far;
      d += (2 * v[a] - x[a]) * (2 * v[a] - x[a]);
    }
    if (k > 0 && c.index == list[0].index) continue;  // the padding repeats the first
    kept.push_back(c.index);
    if (across < farthest) {
      farthest = across;
      anchor = c.index;
    }
    take_if_nearer(d, c.index, best, best_distance, runner_up);
  }
  // The colours off the list are nearer to no point of the cell than
  // farthest + 1, the middle included (4 times in doubled coordinates).
  others = std::min(runner_up, 4 * (farthest + 1));
  return true;
}

// The exact table of the refined palette, its cells of the occupied levels
// made at once: a colour that can be nearest to some colour of a cell is at
// most the nearest colour's distance from the cell's middle plus twice the
// distance from the middle to the cell's corners (the table's own list picks
// them from those). placed_search: the placed colours at the ids of levels,
// where they are now; distance: per bin at least its squared distance from
// its nearest colour.
//
// A level whose cell the last frame's table had made needs fewer: if the
// colour of that list whose farthest distance across the cell was the least
// did not move, a colour that did not move and was not on the list cannot be
// nearest anywhere in the cell now either, so the list's colours that stayed
// and the moved colours within reach make the candidates (moved_search: the
// colours moved since the first iteration; last: per bin its list in
// last_lists, or none).
struct TLastList {
  std::uint32_t first = 0;
  std::int32_t count = -1;  // none
  std::int32_t anchor = 0;
};

void make_exact_cells(TPalette& palette, const std::vector<TLevelCount>& bins, const std::vector<std::int32_t>& distance,
                      const TNearestColour& placed_search, const std::vector<std::array<std::int32_t, 3>>& levels,
                      const std::vector<bool>& placed, const TNearestColour& moved_search,
                      const std::vector<bool>& moved, const std::vector<TLastList>& last,
                      const std::vector<std::uint8_t>& last_lists) {
  // An id's index in the sorted table: that of the first of its colour.
  auto key = [](const TPaletteColour& c) { return c.red << 16 | c.green << 8 | c.blue; };
  std::vector<std::pair<std::int32_t, std::int32_t>> by_colour;
  for (std::int32_t f = 0; f < palette.colour_count; ++f) by_colour.emplace_back(key(palette.colour_table[f]), f);
  std::sort(by_colour.begin(), by_colour.end());
  std::vector<std::uint8_t> final_index(levels.size(), 0);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!placed[i]) continue;
    const TPaletteColour c{shown_value(levels[i][0]), shown_value(levels[i][1]), shown_value(levels[i][2])};
    final_index[i] = static_cast<std::uint8_t>(
        std::lower_bound(by_colour.begin(), by_colour.end(), std::make_pair(key(c), -1))->second);
  }
  std::shared_ptr<TExactNearest>& table = palette.exact_nearest;
  if (table && table.use_count() == 1)
    table->reset(palette.colour_table, palette.colour_count);  // the last frame's, kept for its storage
  else
    table = std::make_shared<TExactNearest>(palette.colour_table, palette.colour_count);
  // Doubled coordinates: a cell's colours are up to 3 from its middle on each axis.
  constexpr std::int32_t corner_squared = 4 * 27;
  std::int32_t ids[2 * max_palette_colours];
  std::uint8_t list[2 * max_palette_colours];
  for (std::size_t b = 0; b < bins.size(); ++b) {
    // (a + b)^2 <= 1.5 a^2 + 3 b^2: a reach a little beyond, without a root.
    const std::int32_t limit = distance[b] + distance[b] / 2 + 3 * corner_squared;
    std::int32_t n = 0;
    const TLastList& l = last[b];
    if (l.count >= 0 && !moved[static_cast<std::size_t>(l.anchor)]) {
      for (std::int32_t k = 0; k < l.count; ++k) {
        ids[n] = last_lists[l.first + static_cast<std::uint32_t>(k)];
        n += !moved[static_cast<std::size_t>(ids[n])];
      }
      n += moved_search.within(bins[b].x, limit, ids + n);
    } else {
      n = placed_search.within(bins[b].x, limit, ids);
    }
    // Ascending, once each; the lists are short.
    std::int32_t m = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      const std::uint8_t f = final_index[static_cast<std::size_t>(ids[k])];
      std::int32_t at = m;
      while (at > 0 && list[at - 1] > f) --at;
      if (at > 0 && list[at - 1] == f) continue;
      std::copy_backward(list + at, list + m, list + m + 1);
      list[at] = f;
      ++m;
    }
    n = m;
    table->make_cell_from(static_cast<std::uint32_t>(fine_cell_of_level(bins[b])), list, n);
  }
}

// The 6-bit level whose shown value is nearest to a mean (in colour values):
// the squared error of a group of pixels in one component is smallest there.
std::int32_t level_nearest(double mean) {
  // Shown values rise by 4 or 5 a level, 4.0625 on average: the nearest lies
  // within two levels of the mean's quotient. Ties to the lower level.
  const std::int32_t around = static_cast<std::int32_t>(std::clamp(mean / 4.0625, 0.0, 63.0));
  std::int32_t best = 0;
  double best_distance = std::numeric_limits<double>::max();
  for (std::int32_t level = std::max(around - 2, 0); level <= std::min(around + 2, 63); ++level) {
    const double d = (shown_value(level) - mean) * (shown_value(level) - mean);
    if (d < best_distance) {
      best_distance = d;
      best = level;
    }
  }
  return best;
}

std::array<std::int32_t, 3> doubled_shown(const std::array<std::int32_t, 3>& level) {
  return {2 * shown_value(level[0]), 2 * shown_value(level[1]), 2 * shown_value(level[2])};
}

}  // namespace

void palette_enable_refinement(TPalette& palette) {
  palette.refined = true;
  if (palette.fine_histogram) return;
  palette.fine_histogram.reset(new (std::nothrow) std::uint32_t[fine_histogram_cells]());
  if (!palette.fine_histogram) throw TPaletteAllocFailure();
}

void cells_from_fine(std::uint32_t* cells, const std::uint32_t* fine) {
  for (std::int32_t c0 = 0; c0 < cube_red_cells; ++c0)
    for (std::int32_t c1 = 0; c1 < cube_green_cells; ++c1)
      for (std::int32_t c2 = 0; c2 < cube_blue_cells; ++c2) {
        const std::int32_t f = c0 << 12 | c1 << 6 | c2 << 1;
        const std::uint32_t sum = fine[f] + fine[f + 1];
        cells[cell_of(c0, c1, c2)] = sum < fine[f] ? std::numeric_limits<std::uint32_t>::max() : sum;
      }
}

double fine_histogram_error(const TPalette& palette, const std::uint32_t* fine) {
  if (palette.colour_count <= 0) return 0;
  std::vector<std::array<std::int32_t, 3>> shown;
  for (std::int32_t i = 0; i < palette.colour_count; ++i) {
    const TPaletteColour& c = palette.colour_table[i];
    shown.push_back(doubled_shown({c.red >> 2, c.green >> 2, c.blue >> 2}));
  }
  TNearestColour search;
  search.set(shown);
  double error = 0;
  for (const TLevelCount& level : occupied_levels(fine)) {
    std::int32_t best = -1, d = std::numeric_limits<std::int32_t>::max();
    search.nearest(level.x, best, d);
    error += static_cast<double>(level.count) * d;
  }
  return error / 4;  // doubled coordinates
}

namespace {

// The exact table of a palette made again from the last frame's colours, when
// it is still there and its colours are the palette's levels: its cells
// answer the first iteration for most levels. Null otherwise.
const TExactNearest* reusable_exact_table(const TPalette& palette) {
  if (!palette.exact_nearest || palette.exact_nearest->repeats_colours() || !palette.exact_nearest->built_for(palette))
    return nullptr;
  for (std::int32_t i = 0; i < palette.colour_count; ++i) {
    const TPaletteColour& c = palette.colour_table[i];
    if (!(c == TPaletteColour{shown_value(c.red >> 2), shown_value(c.green >> 2), shown_value(c.blue >> 2)}))
      return nullptr;  // the levels would not be the table's colours
  }
  return palette.exact_nearest.get();
}

std::int32_t squared_distance(const std::array<std::int32_t, 3>& c, const std::int32_t* x) {
  return (c[0] - x[0]) * (c[0] - x[0]) + (c[1] - x[1]) * (c[1] - x[1]) + (c[2] - x[2]) * (c[2] - x[2]);
}

// Per bin, what a colour placed on its level itself would gain there.
std::vector<std::int32_t> own_level_distances(const std::vector<TLevelCount>& bins) {
  std::vector<std::int32_t> own_distance(bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) {
    const auto own = doubled_shown({(bins[b].x[0] - 3) / 8, (bins[b].x[1] - 3) / 8, (bins[b].x[2] - 3) / 8});
    own_distance[b] = squared_distance(own, bins[b].x);
  }
  return own_distance;
}

// Each colour with pixels to the level nearest to their mean; returns the
// colours without pixels.
std::vector<std::int32_t> move_to_means(const std::vector<double>& counts, const std::vector<double>& sums,
                                        std::vector<std::array<std::int32_t, 3>>& levels) {
  std::vector<std::int32_t> idle;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(counts.size()); ++i) {
    const double k = counts[static_cast<std::size_t>(i)];
    if (k == 0) {
      idle.push_back(i);
      continue;
    }
    for (int a = 0; a < 3; ++a)
      levels[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)] =
          level_nearest(sums[static_cast<std::size_t>(i) * 3 + a] / (2 * k));
  }
  return idle;
}

// The idle colours to the levels that would gain most from a colour of their own.
void place_idle_colours(const std::vector<std::int32_t>& idle, const std::vector<TLevelCount>& bins,
                        const std::vector<double>& bin_gain, std::vector<std::array<std::int32_t, 3>>& levels,
                        std::vector<bool>& placed) {
  if (idle.empty()) return;
  std::vector<std::size_t> worst(bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) worst[b] = b;
  const std::size_t take = std::min(idle.size(), bins.size());
  std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(take), worst.end(),
                    [&](std::size_t a, std::size_t b) { return bin_gain[a] > bin_gain[b] || (bin_gain[a] == bin_gain[b] && a < b); });
  for (std::size_t n = 0; n < take; ++n) {
    const std::size_t b = worst[n];
    if (bin_gain[b] <= 0) break;
    const std::size_t i = static_cast<std::size_t>(idle[n]);
    levels[i] = {(bins[b].x[0] - 3) / 8, (bins[b].x[1] - 3) / 8, (bins[b].x[2] - 3) / 8};
    placed[i] = true;
  }
}

// The colours of the refinement where they are now: shown (doubled, as
// shown), into search (every placed colour) and moved (the placed colours
// that moved since the first iteration, touched).
struct TLevelPositions {
  const std::vector<std::array<std::int32_t, 3>>& levels;
  const std::vector<bool>& placed;
  std::vector<std::array<std::int32_t, 3>>& last_levels;
  std::vector<bool>& last_placed;
  std::vector<std::array<std::int32_t, 3>>& shown;
  std::vector<bool>& touched;
  TNearestColour& search;
  TNearestColour& moved;

  void take() {
    std::vector<std::array<std::int32_t, 3>> taking, moved_colours;
    std::vector<std::int32_t> taking_index, moved_index;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(levels.size()); ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      shown[u] = doubled_shown(levels[u]);
      if (placed[u] != last_placed[u] || levels[u] != last_levels[u]) touched[u] = true;
      if (placed[u]) {
        taking.push_back(shown[u]);
        taking_index.push_back(i);
        if (touched[u]) {
          moved_colours.push_back(shown[u]);
          moved_index.push_back(i);
        }
      }
    }
    last_levels = levels;
    last_placed = placed;
    search.set(taking, taking_index);
    moved.set(moved_colours, moved_index);
  }
};

// The placed colours' levels as the palette's colours, sorted.
void write_levels(TPalette& palette, const std::vector<std::array<std::int32_t, 3>>& levels,
                  const std::vector<bool>& placed) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!placed[i]) continue;
    const auto& level = levels[i];
    palette.colour_table[n++] = TPaletteColour{shown_value(level[0]), shown_value(level[1]), shown_value(level[2])};
  }
  palette.colour_count = n;
  sort_palette(palette);
}

void refine_levels(TPalette& palette, const std::vector<TLevelCount>& bins, bool again) {
  if (bins.empty() || palette.colour_count <= 0) return;
  const std::int32_t colours =
      std::max(palette.colour_count, std::min<std::int32_t>(palette.wanted_colours, static_cast<std::int32_t>(bins.size())));
  std::vector<std::array<std::int32_t, 3>> levels(static_cast<std::size_t>(colours));
  for (std::int32_t i = 0; i < colours; ++i) {
    // Colours past the median cut's wait, unplaced, for levels that gain from them.
    const TPaletteColour& c = palette.colour_table[i < palette.colour_count ? i : 0];
    levels[static_cast<std::size_t>(i)] = {c.red >> 2, c.green >> 2, c.blue >> 2};
  }
  // A palette made again from the last frame's colours finds the exact table
  // of those colours still there: the cells it made for the last frame's
  // pixels answer the first iteration for most levels of this one.
  const TExactNearest* last_table = reusable_exact_table(palette);
  std::vector<bool> placed(static_cast<std::size_t>(colours), true);
  for (std::int32_t i = palette.colour_count; i < colours; ++i) placed[static_cast<std::size_t>(i)] = false;

  std::vector<std::array<std::int32_t, 3>> shown(static_cast<std::size_t>(colours));
  std::vector<double> sums(static_cast<std::size_t>(colours) * 3);
  std::vector<double> counts(static_cast<std::size_t>(colours));
  std::vector<double> bin_gain(bins.size());
  const std::vector<std::int32_t> own_distance = own_level_distances(bins);
  // Between iterations only some colours move (after the first few, a few
  // dozen of 256, then fewer). A level whose colour is nearer than a
  // bound of every colour that stayed where it was only needs to weigh the
  // colours that moved, which gives the same answer as a search of all.
  TNearestColour search;  // every placed colour
  TNearestColour moved;   // the placed colours that moved since the first iteration
  std::vector<std::int32_t> owner(bins.size(), -1);  // a bin's colour of the last iteration
  // Per bin: at most the squared distance of every colour but its owner that
  // has not moved since the first iteration.
  std::vector<std::int32_t> others(bins.size(), 0);
  std::vector<std::int32_t> distance(bins.size(), 0);  // from the owner
  std::vector<TLastList> last(bins.size());  // the last table's lists of the bins' cells
  std::vector<std::uint8_t> last_lists;
  if (last_table) last_lists.reserve(bins.size() * 4);
  bool settled = false;  // distance bounds each bin's distance from its nearest final colour
  std::vector<bool> touched(static_cast<std::size_t>(colours), false);
  std::vector<std::array<std::int32_t, 3>> last_levels = levels;
  std::vector<bool> last_placed = placed;
  TLevelPositions positions{levels, placed, last_levels, last_placed, shown, touched, search, moved};
  double previous_error = -1;
  for (std::int32_t iteration = 0; iteration < max_iterations; ++iteration) {
    // Each level's pixels go to the nearest colour as shown (unplaced colours
    // take part only once placed).
    positions.take();
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0.0);
    double error = 0;
    for (std::size_t b = 0; b < bins.size(); ++b) {
      const std::int32_t* x = bins[b].x;
      std::int32_t i = owner[b];
      std::int32_t d = std::numeric_limits<std::int32_t>::max();
      if (i >= 0) d = squared_distance(shown[static_cast<std::size_t>(i)], x);
      if (i >= 0 && d < others[b]) {
        const std::int32_t kept = d;
        moved.nearest(x, i, d);
        // The former owner joins the colours the bound covers.
        if (i != owner[b]) others[b] = std::min(others[b], kept);
      } else if (i < 0 && last_table) {
        const std::uint32_t first = static_cast<std::uint32_t>(last_lists.size());
        std::int32_t anchor = 0;
        if (nearest_from_table(*last_table, x, i, d, others[b], last_lists, anchor))
          last[b] = TLastList{first, static_cast<std::int32_t>(last_lists.size() - first), anchor};
        else
          search.nearest(x, i, d, &others[b]);
      } else {
        search.nearest(x, i, d, &others[b]);
      }
      owner[b] = i;
      distance[b] = d;
      const double k = bins[b].count;
      bin_gain[b] = k * (d - own_distance[b]);
      error += k * d;
      counts[static_cast<std::size_t>(i)] += k;
      for (int a = 0; a < 3; ++a) sums[static_cast<std::size_t>(i) * 3 + a] += k * x[a];
    }
    if (previous_error >= 0 && previous_error - error <= previous_error * small_gain) {
      settled = true;
      break;
    }
    previous_error = error;
    // Each colour to the level nearest to the mean of its pixels; colours
    // without pixels to the levels that would gain most from a colour of their own.
    place_idle_colours(move_to_means(counts, sums, levels), bins, bin_gain, levels, placed);
    if (again) {
      // A palette made again from the last frame's colours starts near where
      // its iterations end: one iteration, and the next frame goes on from
      // there. A bin's last colour, where it is now, is at most as far as
      // its nearest colour, which bounds the reach of the exact table's cells.
      positions.take();
      for (std::size_t b = 0; b < bins.size(); ++b)
        distance[b] = squared_distance(shown[static_cast<std::size_t>(owner[b])], bins[b].x);
      settled = true;
      break;
    }
  }
  write_levels(palette, levels, placed);
  if (settled) make_exact_cells(palette, bins, distance, search, levels, placed, moved, touched, last, last_lists);
}

}  // namespace

void compute_refined_palette(TPalette& palette) {
  std::uint32_t* fine = palette.fine_histogram.get();
  const std::vector<TLevelCount> bins = occupied_levels(fine);
  // The median cut makes a colour of every occupied cell (two blue levels)
  // up to the wanted count; a table of the last palette with as many colours
  // is the start instead, and the cut is not needed.
  std::int32_t cells = 0;
  for (std::size_t b = 0; b < bins.size(); ++b)
    cells += b == 0 || fine_cell_of_level(bins[b]) >> 1 != fine_cell_of_level(bins[b - 1]) >> 1;
  const std::int32_t cut_colours = std::min(palette.wanted_colours, cells);
  const bool again = cut_colours > 0 && palette.colour_count >= cut_colours;
  if (!again) {
    cells_from_fine(palette.histogram.get(), fine);
    build_palette(palette);
  }
  refine_levels(palette, bins, again);
  for (const TLevelCount& level : bins) fine[fine_cell_of_level(level)] = 0;  // the only counters in use
}

void palette_show_as_player(TPalette& palette) {
  for (std::int32_t i = 0; i < palette.colour_count; ++i) {
    TPaletteColour& c = palette.colour_table[i];
    c = TPaletteColour{shown_value((c.red & 255) >> 2), shown_value((c.green & 255) >> 2),
                       shown_value((c.blue & 255) >> 2)};
  }
  sort_palette(palette);
}
