// The bytes of the set-up and frame chunks: prebuilt and computed records,
// the order of opcodes in a frame chunk, split frames, and the seams to the
// default coder and the sound.
#include <gtest/gtest.h>

#include <cstring>

#include "movie_chunks_test_kit.h"
#include "movie_chunks_rig.h"
#include "mve/movie_chunks.h"
#include "test_support.h"

using movie_chunks_kit::Bytes;
using movie_chunks_kit::Chunk;
using test_support::le16;
using test_support::le32;

namespace {

Bytes serialized(const TBlock& b) { return block_serialize(b); }

// strlen stops before the terminating zero, so the text enters the expected bytes without it.
Bytes ascii_bytes(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fault in the file is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller goes on with whatever was parsed, so check the chunk kinds or their
// count before indexing.
std::vector<Chunk> parse_file(const std::string& path) {
  std::vector<Chunk> chunks;
  std::string error;
  const Bytes file = test_support::read_file(path);
  EXPECT_TRUE(movie_chunks_kit::parse_mve(file, chunks, error)) << error;
  return chunks;
}

// Returns the first opcode of the type, or null when the chunk has none. The pointer leads into
// c.opcodes, so it is good only while that chunk lives unchanged.
const movie_chunks_kit::Opcode* find_op(const Chunk& c, std::uint8_t type) {
  for (const auto& op : c.opcodes)
    if (op.type == type) return &op;
  return nullptr;
}

std::vector<std::uint16_t> kinds(const std::vector<Chunk>& chunks) {
  std::vector<std::uint16_t> k;
  for (const auto& c : chunks) k.push_back(c.kind);
  return k;
}

}  // namespace

struct RecordCase {
  const char* name;
  TBlock block;
  Bytes expected;
};

// A record serializes as a little-endian payload length that leaves out the four header bytes,
// then type, version and payload. Three colours make 4 + 3 * 3 = 13 payload bytes, hence the 0x0D
// that opens the set_palette case.
TEST(MovieChunksRecords, BytesAsLaidOut) {
  TPalette6 pal;
  // Each channel gets its own range (10 up, 20 up, 63 down), so a swapped channel or a shifted
  // index changes the expected bytes.
  for (int i = 0; i < 3; ++i) {
    pal.red[i] = static_cast<std::uint8_t>(10 + i);
    pal.green[i] = static_cast<std::uint8_t>(20 + i);
    pal.blue[i] = static_cast<std::uint8_t>(63 - i);
  }
  // The delay word is 125000 / fps, followed by the factor 8: 15 fps gives 8333 (0x208D), and 8333
  // * 8 is 66664 microseconds a frame. A quotient beyond 16 bits, such as 83333 for 1.5 fps, and a
  // rate of 0 both end as 5000 (0x1388), while the 62500 of 2 fps still fits.
  const RecordCase cases[] = {
      {"set_delay 15 fps", set_delay_record(15.0), {0x06, 0x00, 0x02, 0x00, 0x8D, 0x20, 0x00, 0x00, 0x08, 0x00}},
      {"set_delay 29.97 fps", set_delay_record(29.97), {0x06, 0x00, 0x02, 0x00, 0x4B, 0x10, 0x00, 0x00, 0x08, 0x00}},
      {"set_delay 1.5 fps", set_delay_record(1.5), {0x06, 0x00, 0x02, 0x00, 0x88, 0x13, 0x00, 0x00, 0x08, 0x00}},
      {"set_delay 0 fps", set_delay_record(0.0), {0x06, 0x00, 0x02, 0x00, 0x88, 0x13, 0x00, 0x00, 0x08, 0x00}},
      {"set_delay 2 fps", set_delay_record(2.0), {0x06, 0x00, 0x02, 0x00, 0x24, 0xF4, 0x00, 0x00, 0x08, 0x00}},
      // 125000 / 80 = 1562.5 and 125000 / 16 = 7812.5: halves go to the even neighbour.
      {"set_delay 80 fps", set_delay_record(80.0), {0x06, 0x00, 0x02, 0x00, 0x1A, 0x06, 0x00, 0x00, 0x08, 0x00}},
      {"set_delay 16 fps", set_delay_record(16.0), {0x06, 0x00, 0x02, 0x00, 0x84, 0x1E, 0x00, 0x00, 0x08, 0x00}},
      {"surface_alloc 320x240", surface_alloc_record(40, 30),
       {0x08, 0x00, 0x05, 0x02, 0x28, 0x00, 0x1E, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"video_mode", video_mode_record(), {0x06, 0x00, 0x0A, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x01, 0x01}},
      {"audio_start", audio_start_record(), {0x00, 0x00, 0x04, 0x00}},
      {"show_frame with palette", show_frame_record(true),
       {0x06, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {"show_frame without palette", show_frame_record(false),
       {0x06, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"encoder_id", encoder_id_record(),
       cat({{0x21, 0x00, 0x15, 0x00, 0x02, 0x00, 0xE1, 0xAB, 0x20, 0x20},
            ascii_bytes("Quarvel beta (2004/09/19)"),
            {0x20, 0x20}})},
      {"end_of_chunk", end_of_chunk_record(), {0x00, 0x00, 0x01, 0x00}},
      {"set_palette of 3 colours", set_palette_record(pal, 3),
       {0x0D, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 10, 20, 63, 11, 21, 62, 12, 22, 61}},
  };
  for (const auto& c : cases) EXPECT_EQ(serialized(c.block), c.expected) << c.name;
}

// An even column takes the low nibble and the odd one after it the high nibble: codes 0xB and 0x1
// make 0x1B, then 0xE and 0x0 make 0x0E. After a full pair pending is expected back at 0.
TEST(MovieChunksRecords, MapCodesPackTwoBlocksPerByte) {
  TBytes map;
  std::uint8_t pending = 0;
  const std::uint8_t codes[] = {0xB, 0x1, 0xE, 0x0};
  for (int column = 0; column < 4; ++column) put_map_code(pending, column, codes[column], map);
  EXPECT_EQ(map, (TBytes{0x1B, 0x0E}));
  EXPECT_EQ(pending, 0);
}

// A movie without frames still gets its set-up chunk and both closing chunks. The set-up holds a
// palette only when one palette serves the whole movie; otherwise the frame chunks bring their
// own.
TEST(MovieChunksSetup, VideoSetupChunkWithAndWithoutPalette) {
  for (const bool per_frame : {false, true}) {
    test_support::TempDir dir;
    ChunksRig rig(320, 240, 15.0);
    rig.decisions.per_frame_palette = per_frame;
    // The set-up palette does not follow this count: the checks below expect all 256 entries
    // although 3 is set here.
    rig.palette6.palette_colours = 3;
    rig.open(dir.file("m.mve"));
    rig.finish();
    const Bytes file = test_support::read_file(dir.file("m.mve"));
    const auto chunks = parse_file(dir.file("m.mve"));
    ASSERT_EQ(kinds(chunks), (std::vector<std::uint16_t>{video_setup, stream_end, file_end}));
    const Chunk& setup = chunks[0];
    if (!per_frame) {
      EXPECT_EQ(movie_chunks_kit::opcode_types(setup), (std::vector<std::uint8_t>{0x0A, 0x05, 0x0C, 0x15, 0x01}));
      // The probe of the capture library relies on the set_palette header at offset 52.
      EXPECT_EQ(file[54], 0x0C);
      // The offset is the sum of what comes first: 26 bytes of file header, 4 of chunk header, 10
      // of video_mode and 12 of surface_alloc make 52. The record's length fills 52 and 53, its
      // type 54, its version 55. Any record added ahead of the palette would shift it.
      EXPECT_EQ(file[55], 0x00);
      const auto& palette = setup.opcodes[2].payload;
      ASSERT_EQ(palette.size(), 4u + 768u);
      EXPECT_EQ(le16(&palette[0]), 0);
      EXPECT_EQ(le16(&palette[2]), 256);
      for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(palette[4 + 3 * i], rig.palette6.red[i]);
        EXPECT_EQ(palette[5 + 3 * i], rig.palette6.green[i]);
        EXPECT_EQ(palette[6 + 3 * i], rig.palette6.blue[i]);
      }
    } else {
      EXPECT_EQ(movie_chunks_kit::opcode_types(setup), (std::vector<std::uint8_t>{0x0A, 0x05, 0x15, 0x01}));
    }
    EXPECT_EQ(setup.opcodes[1].payload, (Bytes{0x28, 0x00, 0x1E, 0x00, 0x01, 0x00, 0x00, 0x00}));
    // The 4 at the front and the 4 taken off at the end cancel out, which leaves the records: 10 +
    // 12 + 776 + 37 + 4 = 839 bytes with the palette, 63 without. With the file header, the chunk
    // header and the closing chunks the file has 885 or 109 bytes.
    const std::size_t setup_size = 4 + 10 + 12 + (per_frame ? 0 : 4 + 772) + 37 + 4 - 4;
    EXPECT_EQ(file.size(), 26 + 4 + setup_size + 12 + 4);
    EXPECT_EQ(rig.file.bytes_written, static_cast<std::int32_t>(file.size()));
  }
}

TEST(MovieChunksFrames, OpcodesOfEachFrameChunk) {
  test_support::TempDir dir;
  ChunksRig rig(320, 240, 15.0);
  rig.open(dir.file("m.mve"));
  const auto frames = movie_chunks_kit::synthetic_scene(320, 240, 3);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(kinds(chunks),
            (std::vector<std::uint16_t>{video_setup, video_frame, video_frame, video_frame, stream_end, file_end}));

  EXPECT_EQ(movie_chunks_kit::opcode_types(chunks[1]), (std::vector<std::uint8_t>{0x02, 0x0F, 0x11, 0x04, 0x07, 0x01}));
  EXPECT_EQ(chunks[1].opcodes[0].payload, (Bytes{0x8D, 0x20, 0x00, 0x00, 0x08, 0x00}));
  std::int32_t video_bytes = 0;
  for (int n = 1; n <= 3; ++n) {
    const Chunk& c = chunks[static_cast<std::size_t>(n)];
    if (n > 1) {
      EXPECT_EQ(movie_chunks_kit::opcode_types(c), (std::vector<std::uint8_t>{0x0F, 0x11, 0x04, 0x07, 0x01})) << n;
    }
    // 40 x 30 blocks at two codes a byte make 600 bytes, however the blocks are coded.
    EXPECT_EQ(find_op(c, 0x0F)->payload.size(), 600u);
    const auto* video = find_op(c, 0x11);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->version, 3);
    // The payload opens with 14 header bytes: the frame number, the number before it, a zero
    // dword, the size in blocks (320 / 8 = 40, 240 / 8 = 30), and a word that is 1 in a frame's
    // first piece and 0 in its continuation.
    const std::uint8_t* h = video->payload.data();
    EXPECT_EQ(le16(h + 0), n);
    EXPECT_EQ(le16(h + 2), n - 1);
    EXPECT_EQ(le32(h + 4), 0u);
    EXPECT_EQ(le16(h + 8), 40);
    EXPECT_EQ(le16(h + 10), 30);
    EXPECT_EQ(le16(h + 12), 1);
    // The counter covers block data alone, so the 14 header bytes of each record are left out of
    // the sum.
    video_bytes += static_cast<std::int32_t>(video->payload.size()) - 14;
    // The palette flag is 1 only for the first frame, which brings in the palette of the set-up
    // chunk; the later frames have no new one.
    const auto* show = find_op(c, 0x07);
    EXPECT_EQ(show->payload, n == 1 ? (Bytes{0, 0, 0, 1, 0, 0}) : (Bytes{0, 0, 0, 0, 0, 0})) << n;
  }
  EXPECT_EQ(rig.counters.frame_number, 3);
  EXPECT_FALSE(rig.counters.first_frame_pending);
  EXPECT_EQ(rig.counters.video_bytes, video_bytes);
  EXPECT_EQ(rig.counters.frames_split, 0);
  EXPECT_EQ(rig.file.bytes_written, static_cast<std::int32_t>(test_support::read_file(dir.file("m.mve")).size()));

  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  EXPECT_EQ(play.shown, frames);
  // The scene exercises every code the fast coder writes.
  for (const int code : {0x0, 0x1, 0x4, 0x7, 0x9, 0xB, 0xC, 0xD, 0xE, 0xF}) EXPECT_GT(play.codes_seen[code], 0) << code;
}

TEST(MovieChunksFrames, PerFramePaletteInEveryFrameAndNoCopies) {
  test_support::TempDir dir;
  ChunksRig rig(320, 240, 15.0);
  rig.decisions.per_frame_palette = true;
  rig.open(dir.file("m.mve"));
  // The same picture three times: with a palette per frame it is still coded
  // from scratch every time.
  const auto scene = movie_chunks_kit::synthetic_scene(320, 240, 1);
  for (int n = 0; n < 3; ++n) {
    // The count changes with every frame (200, 201, 202), so a palette record carried over from an
    // earlier frame would show in both its count word and its length. Chunk n holds 199 + n
    // colours.
    rig.palette6.palette_colours = 200 + n;
    rig.add_frame(scene[0]);
  }
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(chunks.size(), 6u);
  for (int n = 1; n <= 3; ++n) {
    const Chunk& c = chunks[static_cast<std::size_t>(n)];
    const auto types = movie_chunks_kit::opcode_types(c);
    const std::vector<std::uint8_t> later{0x0C, 0x0F, 0x11, 0x04, 0x07, 0x01};
    std::vector<std::uint8_t> expected = later;
    if (n == 1) expected.insert(expected.begin(), 0x02);
    EXPECT_EQ(types, expected) << n;
    const auto* palette = find_op(c, 0x0C);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(le16(&palette->payload[2]), 199 + n);
    EXPECT_EQ(palette->payload.size(), 4u + 3u * (199u + static_cast<unsigned>(n)));
    EXPECT_EQ(find_op(c, 0x07)->payload, (Bytes{0, 0, 0, 1, 0, 0}));
  }
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  // Codes 0x0, 0x1 and 0x4 copy pixels from earlier pictures, and those indices belong to another
  // palette. None may appear, even though the picture repeats.
  EXPECT_EQ(play.codes_seen[0x0], 0);
  EXPECT_EQ(play.codes_seen[0x1], 0);
  EXPECT_EQ(play.codes_seen[0x4], 0);
  ASSERT_EQ(play.shown.size(), 3u);
  for (const auto& f : play.shown) EXPECT_EQ(f, scene[0]);
}

namespace {

// Records what the frame step asks of the sound: one audio_samples record of
// six bytes per chunk that receives sound.
class FakeAudio : public TChunkAudio {
 public:
  explicit FakeAudio(int payload = 6) : payload_(payload) {}
  void prepare_chunk_audio() override {}
  // The size includes the four bytes of the record header and has to agree with what
  // add_chunk_audio appends: 10 bytes for the default payload of 6.
  std::int32_t chunk_audio_bytes() const override { return 4 + payload_; }
  // The counter lets a test prove that sound is added once per frame and not once per piece.
  void add_chunk_audio(TBlock& chunk) override {
    TBlock r;
    block_init(audio_samples, 0, r);
    block_append(r, TBytes(static_cast<std::size_t>(payload_), 0x5A));
    block_append_block(chunk, r);
    ++added;
  }
  int added = 0;

 private:
  int payload_;
};

}  // namespace

// Split pieces: the map of a piece holds code 1 for every block another piece
// draws; only the last piece carries sound, audio_start and show_frame.
TEST(MovieChunksSplit, OddAndEvenColumnSplitMaps) {
  // The two rounds cut the frame after an odd and after an even column. 687 raw blocks make 43968
  // bytes and the next one 44032, past 44000; counted from 0 that block 687 is row 17, column 7,
  // so its map byte is full. A one-byte block at the start moves the cut on to column 8, and both
  // pieces then share map byte 344.
  for (const bool solid_first : {false, true}) {
    test_support::TempDir dir;
    FakeAudio audio;
    ChunksRig rig(320, 240, 15.0, true, &audio);
    rig.open(dir.file("m.mve"));
    auto frames = movie_chunks_kit::noise_frames(320, 240, 3, 99);
    // Paints the top left block of every frame in the same colour, so that it costs one byte in
    // the first frame and can be copied in the next two.
    if (solid_first)
      for (auto& f : frames)
        for (int y = 0; y < 8; ++y) std::memset(&f[static_cast<std::size_t>(y) * 320], 42, 8);
    for (const auto& f : frames) rig.add_frame(f);
    rig.finish();
    const auto chunks = parse_file(dir.file("m.mve"));
    // video_setup, 3 x 2 pieces, stream_end, file_end.
    ASSERT_EQ(chunks.size(), 9u) << solid_first;
    EXPECT_EQ(rig.counters.frames_split, 3);
    EXPECT_EQ(audio.added, 3);
    for (int n = 0; n < 3; ++n) {
      const Chunk& first = chunks[1 + 2 * static_cast<std::size_t>(n)];
      const Chunk& second = chunks[2 + 2 * static_cast<std::size_t>(n)];
      // The delay is set once per movie, in the first piece of the first frame.
      std::vector<std::uint8_t> first_types{0x0F, 0x11, 0x01};
      if (n == 0) first_types.insert(first_types.begin(), 0x02);
      EXPECT_EQ(movie_chunks_kit::opcode_types(first), first_types);
      EXPECT_EQ(movie_chunks_kit::opcode_types(second), (std::vector<std::uint8_t>{0x0F, 0x08, 0x11, 0x04, 0x07, 0x01}));
      const Bytes& m1 = find_op(first, 0x0F)->payload;
      const Bytes& m2 = find_op(second, 0x0F)->payload;
      ASSERT_EQ(m1.size(), 600u);
      ASSERT_EQ(m2.size(), 600u);
      const auto& v1 = find_op(first, 0x11)->payload;
      const auto& v2 = find_op(second, 0x11)->payload;
      EXPECT_EQ(le16(&v1[12]), 1);
      EXPECT_EQ(le16(&v2[12]), 0);
      // The number advances per frame, not per piece, so both halves carry n + 1.
      EXPECT_EQ(le16(&v1[0]), n + 1);
      EXPECT_EQ(le16(&v2[0]), n + 1);
      // The size is compared after a block has been added, so a piece passes the threshold, but by
      // no more than one raw block of 64 bytes.
      EXPECT_GT(v1.size() - 14, static_cast<std::size_t>(split_threshold));
      EXPECT_LE(v1.size() - 14, static_cast<std::size_t>(split_threshold + 64));
      if (!solid_first) {
        // 688 raw blocks (44032 bytes) pass the threshold after column 7.
        for (int i = 0; i < 600; ++i) {
          EXPECT_EQ(m1[i], i < 344 ? 0xBB : 0x11) << i;
          EXPECT_EQ(m2[i], i < 344 ? 0x11 : 0xBB) << i;
        }
        EXPECT_EQ(v1.size() - 14, 688u * 64u);
      } else {
        // One solid block and 688 raw ones pass it after column 8 (even).
        // The solid block is code 0xE, then a copy of the frame before (0x0),
        // then of the frame two back (0x1).
        EXPECT_EQ(m1[0], n == 0 ? 0xBE : n == 1 ? 0xB0 : 0xB1);
        for (int i = 1; i < 344; ++i) EXPECT_EQ(m1[i], 0xBB) << i;
        // Column 8 is the low nibble and is drawn by this piece (0xB); column 9 is the high one
        // and is left to the other piece (0x1). The second map holds the same byte with the roles
        // exchanged, 0xB1.
        EXPECT_EQ(m1[344], 0x1B);
        for (int i = 345; i < 600; ++i) EXPECT_EQ(m1[i], 0x11) << i;
        for (int i = 0; i < 344; ++i) EXPECT_EQ(m2[i], 0x11) << i;
        EXPECT_EQ(m2[344], 0xB1);
        for (int i = 345; i < 600; ++i) EXPECT_EQ(m2[i], 0xBB) << i;
        // A copy code has no payload, so the solid block adds its byte in the first frame only.
        // The total further down counts it once for the same reason.
        EXPECT_EQ(v1.size() - 14, (n == 0 ? 1u : 0u) + 688u * 64u);
      }
    }
    EXPECT_EQ(rig.counters.video_bytes, solid_first ? 1 + 3 * 1199 * 64 : 3 * 1200 * 64);
    const auto play = movie_chunks_kit::play_video(chunks);
    ASSERT_TRUE(play.error.empty()) << play.error;
    EXPECT_EQ(play.shown, frames);
    expect_tovel_shows(dir.file("m.mve"), frames, solid_first ? "split after an even column" : "split after an odd column");
  }
}

// With sound so large that a piece of 44000 bytes and the sound would not
// share one chunk, the pieces shrink so that every chunk still fits.
TEST(MovieChunksSplit, LargeSoundMakesSmallerPieces) {
  test_support::TempDir dir;
  // With its header the sound record takes 30000 bytes, which leaves about 34900 of the 65535 a
  // chunk length can state. All pieces shrink, not just the one with the sound: 44000 and 34900
  // bytes would hold the 76800 of a noise frame in two pieces, but three are expected.
  FakeAudio audio(29996);
  ChunksRig rig(320, 240, 15.0, true, &audio);
  rig.open(dir.file("m.mve"));
  const auto frames = movie_chunks_kit::noise_frames(320, 240, 2, 11);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(chunks.size(), 1u + 2u * 3u + 2u);
  EXPECT_EQ(audio.added, 2);
  EXPECT_EQ(rig.counters.frames_split, 2);
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  EXPECT_EQ(play.shown, frames);
  expect_tovel_shows(dir.file("m.mve"), frames, "pieces beside large sound");
}

// With a palette per frame only the last piece sets it and shows the frame.
TEST(MovieChunksSplit, PerFramePaletteInTheLastPieceOnly) {
  test_support::TempDir dir;
  ChunksRig rig(320, 240, 15.0);
  rig.decisions.per_frame_palette = true;
  rig.palette6.palette_colours = 77;
  rig.open(dir.file("m.mve"));
  const auto frames = movie_chunks_kit::noise_frames(320, 240, 2, 21);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(chunks.size(), 1u + 2u * 2u + 2u);
  for (int n = 0; n < 2; ++n) {
    const Chunk& first = chunks[1 + 2 * static_cast<std::size_t>(n)];
    const Chunk& last = chunks[2 + 2 * static_cast<std::size_t>(n)];
    std::vector<std::uint8_t> first_types{0x0F, 0x11, 0x01};
    if (n == 0) first_types.insert(first_types.begin(), 0x02);
    EXPECT_EQ(movie_chunks_kit::opcode_types(first), first_types);
    EXPECT_EQ(movie_chunks_kit::opcode_types(last), (std::vector<std::uint8_t>{0x0C, 0x0F, 0x11, 0x04, 0x07, 0x01}));
    // Set in the first piece, the palette would be in force before the frame it belongs to is
    // shown.
    EXPECT_EQ(le16(&find_op(last, 0x0C)->payload[2]), 77);
    EXPECT_EQ(find_op(last, 0x07)->payload, (Bytes{0, 0, 0, 1, 0, 0}));
  }
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  EXPECT_EQ(play.shown, frames);
}

// The threshold passed by the frame's very last block: the last piece has
// nothing left to draw, an all-0x11 map and no block data.
TEST(MovieChunksSplit, SplitAtTheLastBlock) {
  test_support::TempDir dir;
  ChunksRig rig(320, 240, 15.0);
  rig.open(dir.file("m.mve"));
  // 520 solid blocks (one byte each), then 680 raw ones: 43976 bytes before
  // the last block, 44040 after it.
  auto frame = movie_chunks_kit::noise_frames(320, 240, 1, 3)[0];
  // The first 13 rows of blocks become solid. n / 40 is the block row and n % 40 the block column,
  // so block 41 starts at pixel row 8, column 8.
  for (int n = 0; n < 520; ++n)
    for (int y = 0; y < 8; ++y)
      std::memset(&frame[static_cast<std::size_t>((n / 40) * 8 + y) * 320 + (n % 40) * 8], n & 0xFF, 8);
  rig.add_frame(frame);
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(find_op(chunks[1], 0x11)->payload.size(), 14u + 44040u);
  // The last piece is written even with no block left for it, because it is the one that carries
  // show_frame. Without it the frame would never appear.
  EXPECT_EQ(find_op(chunks[2], 0x0F)->payload, Bytes(600, 0x11));
  EXPECT_EQ(find_op(chunks[2], 0x11)->payload.size(), 14u);
  EXPECT_EQ(rig.counters.frames_split, 1);
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  ASSERT_EQ(play.shown.size(), 1u);
  EXPECT_EQ(play.shown[0], frame);
  expect_tovel_shows(dir.file("m.mve"), {frame}, "split at the last block");
}

TEST(MovieChunksSplit, LargeFrameInManyPieces) {
  test_support::TempDir dir;
  ChunksRig rig(640, 480, 30.0);
  rig.open(dir.file("m.mve"));
  const auto frames = movie_chunks_kit::noise_frames(640, 480, 2, 7);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  const auto chunks = parse_file(dir.file("m.mve"));
  // 4800 raw blocks: pieces of 688 blocks, the last of 672.
  ASSERT_EQ(chunks.size(), 1u + 2u * 7u + 2u);
  // Counts frames, not pieces: 2 here against 14 video records. Six pieces take 6 * 688 = 4128
  // blocks, and the 672 left over make 43008 bytes, below the threshold.
  EXPECT_EQ(rig.counters.frames_split, 2);
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  EXPECT_EQ(play.pieces, 14);
  EXPECT_EQ(play.shown, frames);
  expect_tovel_shows(dir.file("m.mve"), frames, "seven pieces a frame");
}

namespace {

// A frame as the rate-controlled coder might give it: every block gets code
// k mod 16 and 10 + k mod 61 payload bytes of value k.
TCodedFrame patterned_frame(int blocks) {
  // The payload goes in before add_block, which is given only the code. Lengths repeat every 61
  // blocks, codes every 16 and byte values every 256, so a block that slips out of place shows up
  // in the map or in the data.
  TCodedFrame coded;
  for (int k = 0; k < blocks; ++k) {
    coded.payloads.insert(coded.payloads.end(), static_cast<std::size_t>(10 + k % 61), static_cast<std::uint8_t>(k));
    coded.add_block(static_cast<std::uint8_t>(k % 16));
  }
  return coded;
}

}  // namespace

TEST(MovieChunksDefaultMethod, WritesTheCodedFrameAndNeverSplits) {
  test_support::TempDir dir;
  FakeAudio audio;
  ChunksRig rig(320, 240, 15.0, false, &audio);
  rig.open(dir.file("m.mve"));
  // The payloads add up to 12000 + 35590 = 47590 bytes: above the split threshold, yet small
  // enough for one chunk.
  rig.add_coded(patterned_frame(1200));
  rig.finish();
  EXPECT_EQ(audio.added, 1);

  const auto chunks = parse_file(dir.file("m.mve"));
  ASSERT_EQ(chunks.size(), 4u);  // one piece although the block data passes 44000 bytes
  EXPECT_EQ(movie_chunks_kit::opcode_types(chunks[1]),
            (std::vector<std::uint8_t>{0x02, 0x0F, 0x08, 0x11, 0x04, 0x07, 0x01}));
  const Bytes& map = find_op(chunks[1], 0x0F)->payload;
  ASSERT_EQ(map.size(), 600u);
  Bytes expected_data;
  for (int k = 0; k < 1200; ++k) {
    const int code = (k % 2 == 0) ? (map[k / 2] & 15) : (map[k / 2] >> 4);
    EXPECT_EQ(code, k % 16) << k;
    expected_data.insert(expected_data.end(), static_cast<std::size_t>(10 + k % 61), static_cast<std::uint8_t>(k));
  }
  ASSERT_GT(expected_data.size(), static_cast<std::size_t>(split_threshold));
  const Bytes& video = find_op(chunks[1], 0x11)->payload;
  EXPECT_EQ(Bytes(video.begin() + 14, video.end()), expected_data);
  EXPECT_EQ(rig.counters.frames_split, 0);
  EXPECT_EQ(rig.counters.video_bytes, static_cast<std::int32_t>(expected_data.size()));
}

// A coded frame that does not fit the movie's grid is refused before any of
// it is written: it would give the player a map of other blocks.
TEST(MovieChunksDefaultMethod, RefusesFramesThatDoNotFitTheGrid) {
  test_support::TempDir dir;
  // 32 x 16 pixels are 4 x 2 blocks, so a frame of eight codes is the only one that fits.
  ChunksRig rig(32, 16, 15.0, false);
  rig.open(dir.file("m.mve"));
  // Taken after open, so it already counts what opening wrote. A refused frame must leave it as it
  // is.
  const std::int64_t before = rig.file.bytes_written;
  struct Case {
    const char* name;
    TCodedFrame frame;
  };
  std::vector<Case> cases = {{"too few blocks", patterned_frame(7)}, {"too many blocks", patterned_frame(9)}};
  cases.push_back({"a code above 15", patterned_frame(8)});
  // A map entry has four bits; 0x10 needs a fifth and would spill into the neighbouring block's
  // code.
  cases.back().frame.codes[3] = 0x10;
  cases.push_back({"payloads shorter than their ends", patterned_frame(8)});
  // The end of the last block now lies one byte beyond the data.
  cases.back().frame.payloads.pop_back();
  cases.push_back({"ends out of order", patterned_frame(8)});
  // Lengths of 10, 11, 12 and 13 give the ends 10, 21, 33 and 46. After the swap block 3 would
  // start at 46 and end at 33.
  std::swap(cases.back().frame.payload_ends[2], cases.back().frame.payload_ends[3]);
  for (const Case& c : cases) EXPECT_THROW(rig.chunks->write_frame(rig.file, c.frame), std::invalid_argument) << c.name;
  EXPECT_EQ(rig.file.bytes_written, before);
  // A refusal leaves the writer usable: the next fitting frame goes out as usual.
  rig.add_coded(patterned_frame(8));
  EXPECT_GT(rig.file.bytes_written, before);
  rig.finish();
}
